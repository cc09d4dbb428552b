#pragma once
// NWLocatorViewController: helps find a connected pen by its signal strength. Every 0.2 s it
// asks each pen's radio for a fresh reading and smooths it (one running average per pen);
// every 2 s each locatable pen that has a reading pings: a ring in the pen's colour grows
// from the centre to a diameter that shrinks as the signal gets stronger, then fades, and
// the ping sound plays (when the kit's "ping_mono.caf" is in the app's bundle).
//
// A pen never measured draws no ring: it would otherwise show as nearest. Main thread only;
// the timers run on the main run loop by the current pf::Clock.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "NWKestrelManager/NWAverageValue.h"
#include "NWKestrelManager/NWPeripheral.h"
#include "platform/device/AudioServices.h"
#include "platform/dispatch/Timer.h"
#include "platform/ui/ViewController.h"

namespace kestrel {

class NWLocatorViewController final : public pf::ViewController {
public:
    static constexpr float kMaxRSSI = -45;        // counts as nearest
    static constexpr float kMinRSSI = -100;       // counts as farthest
    static constexpr float kAnimationDuration = 0.6f;
    static constexpr float kRSSIReadInterval = 0.2f;
    static constexpr float kPingInterval = 2.0f;
    static constexpr int kRSSIAverageDepth = 6;
    static constexpr double kSmallestRing = 0.065;
    static constexpr double kFadeDuration = 1.0;
    static constexpr pf::Size kPopoverContentSize{320, 400};

    NWLocatorViewController();
    ~NWLocatorViewController() override;

    std::shared_ptr<NWPeripheral> peripheral() const { return peripherals_.empty() ? nullptr : peripherals_.front(); }
    void setPeripheral(std::shared_ptr<NWPeripheral> peripheral) { peripherals_ = {std::move(peripheral)}; }
    // The pens located together, each pinging in its own colour (green, red, blue, yellow).
    const std::vector<std::shared_ptr<NWPeripheral>>& peripherals() const { return peripherals_; }
    void setPeripherals(std::vector<std::shared_ptr<NWPeripheral>> pens) { peripherals_ = std::move(pens); }

    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void start();
    void stop();
    bool started() const { return started_; }
    bool audioEnabled() const { return audioEnabled_; }
    void setAudioEnabled(bool enabled) { audioEnabled_ = enabled; }
    float normalizedRSSI() const { return normalizedRSSI_; }

    // Asks every connected pen's radio for a reading.
    void readRSSI();
    // The strength timer: a fresh request and each pen's smoothed reading.
    void updateNormalizedRSSI();
    // The ping timer: one ring per locatable pen with a reading, then the sound.
    void animatePing();

    // The ring's final diameter as a share of the view's width for a strength in dBm: the
    // smallest ring from -45 dBm up, the full width from -100 dBm down.
    static double ringDiameterForRSSI(float rssi);

private:
    struct PenReading {
        NWAverageValue average;
        float rssi = 0;  // smoothed
        bool measured = false;
    };

    void setupSound();

    bool started_ = false;
    bool audioEnabled_ = true;
    float normalizedRSSI_ = 1.5f;
    std::vector<std::shared_ptr<NWPeripheral>> peripherals_;
    std::shared_ptr<pf::Timer> readRSSITimer_;
    std::shared_ptr<pf::Timer> animatePingTimer_;
    std::map<const NWPeripheral*, PenReading> readings_;
    std::optional<pf::SystemSoundID> player_;
};

} // namespace kestrel
