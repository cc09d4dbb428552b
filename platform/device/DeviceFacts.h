#pragma once
// What a device says about itself, read once from a configuration file with Linux-derived
// defaults for whatever the file leaves out. A plain value; Device serves it to the app.
//
// The file is JSON, one object whose keys are optional and replace the defaults:
//   "model", "machine" (the hw.machine code), "hardwareModel" (hw.model), "name",
//   "systemName", "systemVersion", "osBuild", "locale", "timeZone" (strings);
//   "screenWidth", "screenHeight" (portrait size in points), "screenScale",
//   "batteryLevel" (0 to 1) (numbers); "idiom" ("phone" or "pad"); "batteryState"
//   ("unplugged", "charging" or "full"); "proximitySensor" (bool).
// A missing file gives the defaults; an unreadable one, or a key of the wrong type or
// unknown, is logged as a warning and the defaults stand in for what could not be used.
//
// Defaults: an iPhone 6 ("iPhone", "iPhone7,2", "N61AP", 375 x 667 points at scale 2)
// on "iOS" "9.3.5" (build "13G36"): the last system of the 32-bit devices the app was made
// for, and at least "8.0.0", so every system-version check in the app takes its newest
// path. The name is the host name; locale and time zone come from the environment
// (LC_ALL, LC_MESSAGES, LANG; TZ, /etc/timezone, /etc/localtime), else "en_US" and "UTC".
// Battery full at level 1.0; a proximity sensor present.

#include <string>

namespace pf {

enum class DeviceBatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };
enum class UserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

struct DeviceFacts {
    std::string model = "iPhone";
    std::string machine = "iPhone7,2";
    std::string hardwareModel = "N61AP";
    std::string name;
    std::string systemName = "iOS";
    std::string systemVersion = "9.3.5";
    std::string osBuild = "13G36";
    std::string localeIdentifier;
    std::string timeZoneName;
    double screenWidth = 375;
    double screenHeight = 667;
    double screenScale = 2;
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    float batteryLevel = 1.0f;
    DeviceBatteryState batteryState = DeviceBatteryState::Full;
    bool hasProximitySensor = true;

    static constexpr const char* kConfigFileName = "device.json";

    // The defaults, with what the file at `path` overrides.
    static DeviceFacts load(const std::string& path);
    // The defaults alone, from this machine's environment.
    static DeviceFacts defaults();
};

} // namespace pf
