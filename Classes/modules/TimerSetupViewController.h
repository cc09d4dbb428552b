#pragma once
// The talk timer's settings screen: the duration on a count-down picker and the two shares
// of it (warning, alert) on sliders, each with a label saying how much time is left at that
// point. The alert point never comes before the warning point. Done saves the three
// settings and asks the delegate (the remote, held weakly) to close the screen.
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class TimerSetupDelegate {
public:
    virtual ~TimerSetupDelegate() = default;
    virtual void closePresentationTimerSetup() = 0;
};

class TimerSetupViewController final : public pf::ViewController {
public:
    static constexpr int kTimePickerTag = 3301;

    void setDelegate(std::weak_ptr<TimerSetupDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadView() override;
    void loadSettings();
    void saveSettings();
    void setTimerLabels();
    // The user moved `slider` (the warning or the alert slider).
    void sliderChanged(pf::Slider& slider);
    void pickerChanged();
    void buttonDone();

    // "%d seconds left" below 61 seconds, else "%d minutes left".
    static std::string leftText(double duration, double share);

    const std::shared_ptr<pf::DatePicker>& timePicker() const { return timePicker_; }
    const std::shared_ptr<pf::Slider>& warningSlider() const { return warningSlider_; }
    const std::shared_ptr<pf::Slider>& alertSlider() const { return alertSlider_; }
    const std::shared_ptr<pf::Label>& warningStatus() const { return warningStatus_; }
    const std::shared_ptr<pf::Label>& alertStatus() const { return alertStatus_; }
    const std::shared_ptr<pf::Button>& doneButton() const { return done_; }

private:
    std::weak_ptr<TimerSetupDelegate> delegate_;
    std::shared_ptr<pf::DatePicker> timePicker_;
    std::shared_ptr<pf::Slider> warningSlider_;
    std::shared_ptr<pf::Slider> alertSlider_;
    std::shared_ptr<pf::Label> warningStatus_;
    std::shared_ptr<pf::Label> alertStatus_;
    std::shared_ptr<pf::Button> done_;
};

} // namespace trevlin
