#pragma once
// The device the app runs on, as the app asks about it: fixed facts (DeviceFacts, from the
// configuration file Library/Preferences/device.json in the home), the identifier for
// vendor, and the live state that changes (orientation, battery, proximity).
//
// identifierForVendor is a random UUID made the first time a home needs one and kept in
// Library/Preferences/identifierForVendor there, so every Device on that home, in any
// process, answers the same value; another home has its own. Only a missing or damaged file
// is replaced; one that cannot be read at the moment is kept, and that run answers an
// identifier of its own.
//
// Live state starts from the facts. On Linux nothing changes it by itself: the setters are
// how tests and the app's input driver move it. As on the original platform, battery
// values read as -1 and Unknown while battery monitoring is off, proximity monitoring
// cannot be switched on without a sensor, and the change notifications (on the default
// NotificationCenter, with this Device as object) are posted only for real changes and,
// for battery and proximity, only while their monitoring is on. They are posted
// synchronously on the thread that made the change. All calls are thread-safe.

#include <mutex>
#include <string>

#include "platform/device/DeviceFacts.h"
#include "platform/values/Uuid.h"

namespace pf {

enum class DeviceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};

class Device final {
public:
    static constexpr const char* kOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
    static constexpr const char* kBatteryStateDidChangeNotification = "UIDeviceBatteryStateDidChangeNotification";
    static constexpr const char* kBatteryLevelDidChangeNotification = "UIDeviceBatteryLevelDidChangeNotification";
    static constexpr const char* kProximityStateDidChangeNotification = "UIDeviceProximityStateDidChangeNotification";
    static constexpr const char* kIdentifierFileName = "identifierForVendor";

    struct Screen {
        double width;   // points, portrait
        double height;  // points, portrait
        double scale;   // pixels per point
    };

    // The device of the app's home (Directories), set up on first use.
    static Device& current();

    // Reads the configuration of `home` and its identifier (making one if it has none).
    explicit Device(const std::string& home);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceFacts& facts() const { return facts_; }
    const std::string& model() const { return facts_.model; }
    const std::string& machine() const { return facts_.machine; }
    const std::string& name() const { return facts_.name; }
    const std::string& systemName() const { return facts_.systemName; }
    const std::string& systemVersion() const { return facts_.systemVersion; }
    const std::string& localeIdentifier() const { return facts_.localeIdentifier; }
    // The region part of the locale ("US" of "en_US"); empty when it has none.
    std::string countryCode() const;
    const std::string& timeZoneName() const { return facts_.timeZoneName; }
    UserInterfaceIdiom userInterfaceIdiom() const { return facts_.idiom; }
    Screen screen() const { return {facts_.screenWidth, facts_.screenHeight, facts_.screenScale}; }
    const Uuid& identifierForVendor() const { return identifierForVendor_; }

    DeviceOrientation orientation() const;
    void setOrientation(DeviceOrientation orientation);

    bool isBatteryMonitoringEnabled() const;
    void setBatteryMonitoringEnabled(bool enabled);
    // 0 to 1; -1 while monitoring is off.
    float batteryLevel() const;
    DeviceBatteryState batteryState() const;
    void setBatteryLevel(float level);
    void setBatteryState(DeviceBatteryState state);

    bool isProximityMonitoringEnabled() const;
    void setProximityMonitoringEnabled(bool enabled);
    // True while something is near the sensor; false while monitoring is off.
    bool proximityState() const;
    void setProximityState(bool near);

private:
    void post(const char* notification) const;

    const DeviceFacts facts_;
    const Uuid identifierForVendor_;

    mutable std::mutex mutex_;
    DeviceOrientation orientation_ = DeviceOrientation::Portrait;
    bool batteryMonitoring_ = false;
    float batteryLevel_;
    DeviceBatteryState batteryState_;
    bool proximityMonitoring_ = false;
    bool proximityNear_ = false;
};

} // namespace pf
