/*
 * Builds the screen's controls in code, fills them from the user defaults and writes them back
 * when Done is tapped. The controls themselves hold the only copy of the settings being edited:
 * the status labels are worked out again from the picker and sliders after each change, and saving
 * reads the same controls. loadView creates these controls, so it has to run before the methods
 * that load, save or relabel.
 */
#include "Classes/modules/TimerSetupViewController.h"

#include <cmath>

#include "Classes/modules/PresentationTimer.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr double kMargin = 20;
constexpr double kRowHeight = 44;
// With 60 seconds left the label still counts seconds; from 61 on it counts whole minutes.
constexpr int kShortestInMinutes = 61;
// A share such as 0.9 is not exact in binary: 600 - 0.9 x 600 must still give 60 seconds.
constexpr double kFractionSlack = 1e-6;

} // namespace

void TimerSetupViewController::loadView() {
    const auto screen = pf::Screen::main().bounds();
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, screen.width(), screen.height()});
    root->setBackgroundColor(pf::Color::black());
    setView(root);
    const double width = screen.width() - 2 * kMargin;
    timePicker_ = std::make_shared<pf::DatePicker>(pf::Rect{kMargin, kMargin, width, 216});
    timePicker_->setTag(kTimePickerTag);
    timePicker_->setAccessibilityLabel("Talk Duration");
    double y = kMargin + 216 + kMargin;
    // Each call adds one slider with its label below and moves y down by 88 points, so the order
    // of the calls is the order on screen: warning at 256, alert at 344, then Done at 432.
    auto row = [&](std::shared_ptr<pf::Slider>& slider, std::shared_ptr<pf::Label>& status, const char* label) {
        slider = std::make_shared<pf::Slider>(pf::Rect{kMargin, y, width, kRowHeight});
        slider->setMinimumValue(0);
        slider->setMaximumValue(1);
        slider->setAccessibilityLabel(label);
        status = std::make_shared<pf::Label>(pf::Rect{kMargin, y + kRowHeight, width, kRowHeight / 2});
        status->setTextColor(pf::Color::white(1));
        y += kRowHeight * 2;
        root->addSubview(slider);
        root->addSubview(status);
    };
    root->addSubview(timePicker_);
    row(warningSlider_, warningStatus_, "Warning");
    row(alertSlider_, alertStatus_, "Alert");
    done_ = std::make_shared<pf::Button>(pf::Rect{kMargin, y, width, kRowHeight});
    done_->setTitle("Done");
    done_->setAccessibilityLabel("Done");
    root->addSubview(done_);

    const auto self = sharedAs<TimerSetupViewController>();
    warningSlider_->addTarget(self, &TimerSetupViewController::sliderChanged, pf::ControlEventValueChanged);
    alertSlider_->addTarget(self, &TimerSetupViewController::sliderChanged, pf::ControlEventValueChanged);
    timePicker_->addTarget(self, &TimerSetupViewController::pickerChanged, pf::ControlEventValueChanged);
    done_->addTarget(self, &TimerSetupViewController::buttonDone, pf::ControlEventTouchUpInside);
    // Comes last because it sets the picker and both sliders and then writes both labels, so all
    // of them must exist by now.
    loadSettings();
}

void TimerSetupViewController::loadSettings() {
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    // Looking for the object first keeps a stored 0 apart from a key that was never written; only
    // the latter gets the default.
    const auto value = [&](const char* key, double absent) {
        return defaults.objectForKey(key).isNil() ? absent : defaults.doubleForKey(key);
    };
    timePicker_->setCountDownDuration(value(PresentationTimer::kDurationKey, PresentationTimer::kDefaultDuration));
    warningSlider_->setValue(value(PresentationTimer::kWarningKey, PresentationTimer::kDefaultWarning));
    alertSlider_->setValue(value(PresentationTimer::kAlertKey, PresentationTimer::kDefaultAlert));
    setTimerLabels();
}

void TimerSetupViewController::saveSettings() {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    // The duration is stored in whole seconds, any fraction dropped, while the shares keep their
    // fractions.
    defaults.setInteger(static_cast<std::int64_t>(timePicker_->countDownDuration()), PresentationTimer::kDurationKey);
    defaults.setDouble(warningSlider_->value(), PresentationTimer::kWarningKey);
    defaults.setDouble(alertSlider_->value(), PresentationTimer::kAlertKey);
    defaults.synchronize();
}

std::string TimerSetupViewController::leftText(double duration, double share) {
    const auto left = static_cast<long>(std::trunc(duration - share * duration + kFractionSlack));
    if (left < kShortestInMinutes) return std::to_string(left) + " seconds left";
    const double minutes = duration / 60;
    // Minutes are cut, not rounded: 600 seconds at a share of 0.85 leave 90 seconds, shown as "1
    // minutes left".
    return std::to_string(static_cast<long>(std::trunc(minutes - minutes * share + kFractionSlack))) + " minutes left";
}

void TimerSetupViewController::setTimerLabels() {
    const double duration = timePicker_->countDownDuration();
    warningStatus_->setText(leftText(duration, warningSlider_->value()));
    alertStatus_->setText(leftText(duration, alertSlider_->value()));
}

void TimerSetupViewController::sliderChanged(pf::Slider& slider) {
    // The slider being moved wins and takes the other along: alert pulled to 0.5 under a warning
    // of 0.7 brings the warning to 0.5, and warning pushed to 0.9 over an alert of 0.8 lifts the
    // alert to 0.9. Equal values are allowed.
    if (alertSlider_->value() < warningSlider_->value()) {
        if (&slider == alertSlider_.get()) warningSlider_->setValue(alertSlider_->value());
        else alertSlider_->setValue(warningSlider_->value());
    }
    setTimerLabels();
}

void TimerSetupViewController::pickerChanged() { setTimerLabels(); }

void TimerSetupViewController::buttonDone() {
    // Saving comes before the delegate is told, so the settings are kept even when the delegate is
    // already gone.
    saveSettings();
    if (const auto delegate = delegate_.lock()) delegate->closePresentationTimerSetup();
}

} // namespace trevlin
