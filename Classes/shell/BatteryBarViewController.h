#pragma once
// The gauge of the device's own battery at the edge of the hub: five small lights, four
// green ones from full down and a fifth that turns red below a tenth, laid out in a column
// (8 by 35 points) or a row (29 by 5). A device that reports no level counts as full.
//
// It turns battery monitoring on and follows the device's level-changed notification from
// creation until it is destroyed; a change made on another thread is taken up on the main
// queue. Owns its light views. Main thread only.

#include <array>
#include <memory>

#include "Classes/shell/BatteryGauge.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/ViewController.h"

namespace pf {
class ImageView;
}

namespace trevlin {

class BatteryBarViewController final : public pf::ViewController, public BatteryGauge {
public:
    enum class Light { Off, Green, Red };
    static constexpr const char* kGreenImage = "BatteryLightGreen.png";
    static constexpr const char* kOffImage = "BatteryLightGreenOff.png";
    static constexpr const char* kRedImage = "BatteryLightRed.png";
    // The level at or above which each bar, top (bar 1) to bottom (bar 5), is lit.
    static constexpr std::array<double, 5> kThresholds{0.8, 0.6, 0.4, 0.2, 0.1};

    static std::shared_ptr<BatteryBarViewController> create(bool horizontal = false);
    ~BatteryBarViewController() override;

    void setIsHorizontal(bool horizontal);
    bool isHorizontal() const { return isHorizontal_; }
    void updateView();
    void batteryLevelDidChange();

    // Bar 1 (the top of the column, the right of the row) first.
    const std::array<Light, 5>& lights() const { return lights_; }
    const std::array<std::shared_ptr<pf::ImageView>, 5>& bars() const { return bars_; }
    // The lights for a level (0 to 1, or -1 for none).
    static std::array<Light, 5> lightsForLevel(double level);

    std::shared_ptr<pf::View> view() override { return pf::ViewController::view(); }

private:
    explicit BatteryBarViewController(bool horizontal) : isHorizontal_(horizontal) {}
    void setupView();

    bool isHorizontal_;
    std::array<std::shared_ptr<pf::ImageView>, 5> bars_;
    std::array<Light, 5> lights_{};
    pf::NotificationCenter::ObserverToken observer_;
};

} // namespace trevlin
