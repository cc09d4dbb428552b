#pragma once
// The state of one pen: its pressure as the application sees it (smoothed, then shaped by a
// response curve), its tip, its travel on the screen, its tip type and the diameter derived
// from it, and what it can do. The engine creates a pen per pen service and keeps it; the
// pen's peripheral is not owned.
//
// Threads: the engine's queue and the main thread both touch a pen. Scalars are atomic, so a
// reader never sees half a value; the pressure average is guarded by the pen's own lock.
// The peripheral is the engine queue's: it hands each pen a copy of the tip table and the
// capabilities when its firmware is known, and readers use the copy.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NWKestrelManager/NWAverageValue.h"
#include "NWKestrelManager/NWDubiousDeltaFilter.h"
#include "NWKestrelManager/NWPenConfiguration.h"

namespace pf {
class GattService;
}

namespace kestrel {

class NWPeripheral;

struct NWPenPoint {
    float x = 0;
    float y = 0;
    friend constexpr bool operator==(const NWPenPoint&, const NWPenPoint&) = default;
};

// penCapabilities, from the lowest bit.
namespace NWPenCapability {
constexpr std::uint16_t touchDetect = 1u << 0;
constexpr std::uint16_t pressure = 1u << 1;
constexpr std::uint16_t led = 1u << 2;
constexpr std::uint16_t multicolorLed = 1u << 3;
constexpr std::uint16_t button = 1u << 4;
constexpr std::uint16_t multibutton = 1u << 5;
constexpr std::uint16_t multitip = 1u << 6;
constexpr std::uint16_t extendedPressureRange = 1u << 7;
constexpr std::uint16_t tilt = 1u << 8;
constexpr std::uint16_t tangental = 1u << 9;
constexpr std::uint16_t rotation = 1u << 10;
constexpr std::uint16_t z = 1u << 11;
constexpr std::uint16_t isFirmwareUpdatable = 1u << 12;
}  // namespace NWPenCapability

class NWKestrelPen final {
    struct Key {};

public:
    static constexpr float kRestingPressure = 0.05f;
    static constexpr unsigned kDefaultSmoothingDepth = 10;
    static constexpr const char* kDefaultTipIdentifier = "R3";
    // Firmware before this reads hot: its first sample is scaled down.
    static constexpr const char* kScaledFirstSampleBeforeVersion = "1.1.0";

    // A bridged pen has no service.
    static std::shared_ptr<NWKestrelPen> kestrelPenForService(std::shared_ptr<pf::GattService> service);
    NWKestrelPen(Key, std::shared_ptr<pf::GattService> service);

    const std::shared_ptr<pf::GattService>& parentService() const { return parentService_; }
    std::shared_ptr<NWPeripheral> peripheral() const { return peripheral_.lock(); }
    void setPeripheral(std::weak_ptr<NWPeripheral> peripheral) { peripheral_ = std::move(peripheral); }

    // --- pressure ---
    // The stored pressure through the response curve; 1 once it exceeds 1.
    float lastPressure() const;
    // Ignored while the tip is up; otherwise smoothed unless smoothing is off.
    void setLastPressure(float pressure);
    void setLastPressureWithTouchDiameter(float diameter) { setLastPressure(diameter / 6.0f); }
    // Response 1: p squared (soft start); 2: 2p - p squared (quick start); any other: p.
    static float pressureWithPressure(float pressure, int pressureResponse);
    // Called when the tip goes up: the next sample restarts the average.
    void resetPressureAverage();
    int pressureResponse() const { return pressureResponse_; }
    void setPressureResponse(int response) { pressureResponse_ = response; }
    bool usePressureSmoothing() const { return usePressureSmoothing_; }
    void setUsePressureSmoothing(bool v) { usePressureSmoothing_ = v; }
    unsigned pressureSmoothingDepth() const { return pressureSmoothingDepth_; }
    void setPressureSmoothingDepth(unsigned depth) { pressureSmoothingDepth_ = depth; }
    bool waitingForFirstPressure() const;

    // --- tip ---
    bool isConnected() const { return isConnected_; }
    void setIsConnected(bool v) { isConnected_ = v; }
    bool tipIsDown() const { return tipIsDown_; }
    void setTipIsDown(bool v) { tipIsDown_ = v; }
    bool tipIsDownInRegisteredView() const { return tipIsDownInRegisteredView_; }
    void setTipIsDownInRegisteredView(bool v) { tipIsDownInRegisteredView_ = v; }
    bool tipIsInProximity() const { return tipIsInProximity_; }
    void setTipIsInProximity(bool v) { tipIsInProximity_ = v; }
    // Down and not moved for more than 20 ms.
    bool tipIsStationary() const;
    std::uint32_t tipLocation() const { return tipLocation_; }
    void setTipLocation(std::uint32_t v) { tipLocation_ = v; }
    // Milliseconds before a tip-down in which a touch may still be this pen's.
    std::uint32_t preTipDownWindowDuration() const { return preTipDownWindowDuration_; }
    void setPreTipDownWindowDuration(std::uint32_t ms) { preTipDownWindowDuration_ = ms; }

    // --- tip type and diameter ---
    std::string tipIdentifier() const;
    void setTipIdentifier(std::string identifier);
    std::optional<NWTipRecord> tipTypeDictionary() const;
    float tipDiameterScale() const;
    float tipDiameterOffset() const;
    // Never below 0.
    float lastDiameter() const;

    // --- what the pen can do, from its peripheral's configuration and firmware ---
    std::uint16_t capabilitiesBitfield() const;
    // Engine queue: copies what the peripheral's configuration and firmware say of this pen.
    void takeFactsFrom(const NWPeripheral& owner);
    std::uint32_t numberOfButtons() const { return numberOfButtons_; }
    void setNumberOfButtons(std::uint32_t n) { numberOfButtons_ = n; }
    int type() const { return type_; }
    void setType(int type) { type_ = type; }
    const std::vector<double>& LEDColor() const { return LEDColor_; }
    void setLEDColor(std::vector<double> color) { LEDColor_ = std::move(color); }
    const std::vector<double>& penBodyColor() const { return penBodyColor_; }
    void setPenBodyColor(std::vector<double> color) { penBodyColor_ = std::move(color); }

    // --- times (uptime seconds) and places ---
    double connectionTimestamp() const { return connectionTimestamp_; }
    void setConnectionTimestamp(double t) { connectionTimestamp_ = t; }
    double lastMovementTimestamp() const { return lastMovementTimestamp_; }
    void setLastMovementTimestamp(double t) { lastMovementTimestamp_ = t; }
    double lastTipDownTimestamp() const { return lastTipDownTimestamp_; }
    void setLastTipDownTimestamp(double t) { lastTipDownTimestamp_ = t; }
    NWPenPoint lastWindowLocation() const { return lastWindowLocation_; }
    void setLastWindowLocation(NWPenPoint p) { lastWindowLocation_ = p; }
    NWPenPoint penDirectionVector() const { return penDirectionVector_; }
    NWPenPoint previousPenDirectionVector() const { return previousPenDirectionVector_; }
    // Keeps the vector it replaces as the previous one.
    void setPenDirectionVector(NWPenPoint vector);

    std::uint16_t dubiousDeltaFilter(std::uint16_t sample, std::uint16_t delta);

    // The pen's last button byte, kept per pen so that one pen's buttons never read as
    // another's changes.
    std::uint8_t lastButtonBitfield() const { return lastButtonBitfield_; }
    void setLastButtonBitfield(std::uint8_t bits) { lastButtonBitfield_ = bits; }

private:
    std::shared_ptr<pf::GattService> parentService_;
    std::weak_ptr<NWPeripheral> peripheral_;

    mutable std::mutex pressureMutex_;  // the average, the first-sample flag, the tip identifier and the facts
    std::optional<NWTipConfiguration> tips_;
    std::uint16_t capabilities_ = 0;
    NWAverageValue pressureAverage_;
    bool waitingForFirstPressure_ = true;
    std::string tipIdentifier_ = kDefaultTipIdentifier;
    std::atomic<float> lastPressure_{kRestingPressure};
    std::atomic<int> pressureResponse_{0};
    std::atomic<bool> usePressureSmoothing_{true};
    std::atomic<unsigned> pressureSmoothingDepth_{kDefaultSmoothingDepth};

    std::atomic<bool> isConnected_{true};
    std::atomic<bool> tipIsDown_{false};
    std::atomic<bool> tipIsDownInRegisteredView_{false};
    std::atomic<bool> tipIsInProximity_{false};
    std::atomic<std::uint32_t> tipLocation_{0};
    std::atomic<std::uint32_t> preTipDownWindowDuration_{0};
    std::atomic<std::uint32_t> numberOfButtons_{0};
    std::atomic<int> type_{0};
    std::vector<double> LEDColor_;
    std::vector<double> penBodyColor_;

    std::atomic<double> connectionTimestamp_{0};
    std::atomic<double> lastMovementTimestamp_{0};
    std::atomic<double> lastTipDownTimestamp_{0};
    std::atomic<NWPenPoint> lastWindowLocation_{};
    std::atomic<NWPenPoint> penDirectionVector_{};
    std::atomic<NWPenPoint> previousPenDirectionVector_{};

    std::atomic<std::uint8_t> lastButtonBitfield_{0};
    std::mutex filterMutex_;
    NWDubiousDeltaFilter filter_;
};

} // namespace kestrel
