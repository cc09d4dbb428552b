/*
 * Derives the time left on each refresh from the start time and duration in the settings instead
 * of counting ticks, so a late tick or a re-created remote causes no drift. Loading, starting,
 * stopping and ticking all end in the same refresh, which computes the time first and then paints
 * the label and gauge. The stored flag and start time must be in place before it runs, since it
 * reads both.
 */
#include "Classes/modules/PresentationTimer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/dispatch/Timer.h"
#include "platform/image/Image.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

constexpr double kOvertimeLabelAlpha = 0.75;
constexpr double kLabelAlpha = 0.9;
constexpr double kBlinkLow = 0.1;

std::string twoDigits(long value) {
    const std::string digits = std::to_string(std::labs(value));
    return digits.size() < 2 ? "0" + digits : digits;
}

pf::ImagePtr picture(const char* name) { return pf::Image::named(name, pf::Screen::main().scale()); }

} // namespace

PresentationTimer::PresentationTimer(Views views) : views_(std::move(views)) {}

PresentationTimer::~PresentationTimer() {
    if (mainTimer_) mainTimer_->invalidate();
}

void PresentationTimer::writeDefaults() {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    if (!defaults.objectForKey(kDurationKey).isNil()) return;
    defaults.setInteger(kDefaultDuration, kDurationKey);
    defaults.setDouble(kDefaultWarning, kWarningKey);
    defaults.setDouble(kDefaultAlert, kAlertKey);
    defaults.synchronize();
}

void PresentationTimer::loadTimer() {
    if (pf::UserDefaults::standardUserDefaults().boolForKey(kActiveKey)) {
        // The time left is 0 until computed, so without this call a running timer would be stopped
        // here.
        setupTime();
        if (timerTimeSeconds_ > 0) startTimer();
        else stopTimer();
    }
    updateTime();
}

void PresentationTimer::buttonTimerPlayStop() {
    if (timerActive_) {
        stopTimer();
    } else {
        auto defaults = pf::UserDefaults::standardUserDefaults();
        // Stored before startTimer, whose refresh would otherwise measure from the previous start.
        defaults.setObject(pf::Clock::now(), kStartTimeKey);
        defaults.synchronize();
        startTimer();
    }
    updateTime();
}

void PresentationTimer::startTimer() {
    timerActive_ = true;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    // Set before the refresh below: setupTime counts elapsed time only while this flag is stored.
    defaults.setBool(true, kActiveKey);
    defaults.synchronize();
    updateTime();
    views_.playStop->setImage(picture(kStopIcon));
    // Leaves one ticking timer at most. The closure holds a bare this, so the destructor has to
    // invalidate the timer too.
    if (mainTimer_) mainTimer_->invalidate();
    mainTimer_ = pf::Timer::scheduled(kTickInterval, true, [this](pf::Timer&) { tick(); }, {}, pf::RunLoop::main());
    views_.progress->setHidden(false);
}

void PresentationTimer::stopTimer() {
    timerActive_ = false;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setBool(false, kActiveKey);
    defaults.synchronize();
    views_.playStop->setImage(picture(kPlayIcon));
    if (mainTimer_) mainTimer_->invalidate();
    mainTimer_.reset();
    views_.progress->setHidden(true);
}

void PresentationTimer::deactivate() {
    setupTime();
    if (timerTimeSeconds_ < 0) {
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setBool(false, kActiveKey);
        defaults.synchronize();
    }
    if (mainTimer_) mainTimer_->invalidate();
    mainTimer_.reset();
}

void PresentationTimer::tick() {
    pf::View::animate(kTickInterval, [this] { updateTime(); });
}

void PresentationTimer::setupTime() {
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    const double total = static_cast<double>(defaults.integerForKey(kDurationKey));
    // Without a running start the whole duration counts as elapsed, so a stopped timer shows
    // 00:00.
    double elapsed = total;
    const pf::Value start = defaults.objectForKey(kStartTimeKey);
    if (defaults.boolForKey(kActiveKey) && start.asDate()) {
        // A start ahead of the clock (the clock set back) counts as just started, not as
        // more time left than the talk has.
        elapsed = std::max(0.0, pf::Clock::now().sinceReferenceDate - start.asDate()->sinceReferenceDate);
    }
    timerTimeSecondsTotal_ = total;
    timerTimeSeconds_ = total - elapsed;
}

void PresentationTimer::updateTime() {
    setupTime();
    updateTimeStatus();
}

std::string PresentationTimer::timeText(double remaining) {
    // Both parts are cut towards zero and so share the sign: -65 gives -1 and -5, shown as -01:05,
    // while -5 gives 0 and -5, shown as -00:05. That is why either part can bring the minus.
    const long minutes = static_cast<long>(std::trunc(remaining / 60));
    const long seconds = static_cast<long>(std::trunc(remaining - 60.0 * static_cast<double>(minutes)));
    std::string text = twoDigits(minutes);
    if (minutes < 0 || seconds < 0) text = "-" + text;
    return text + ":" + twoDigits(seconds);
}

void PresentationTimer::updateTimeStatus() {
    const double r = timerTimeSeconds_;
    const double total = timerTimeSecondsTotal_;
    views_.time->setText(timeText(r));

    const auto defaults = pf::UserDefaults::standardUserDefaults();
    const double warning = defaults.doubleForKey(kWarningKey);
    const double alert = defaults.doubleForKey(kAlertKey);
    const double elapsed = total - r;
    // Red is tested first because its range normally lies inside the yellow one. With 1200 s and
    // shares of 0.8 and 0.9, yellow begins at 960 s elapsed and red at 1080 s.
    const Gauge gauge = elapsed >= alert * total ? Gauge::Red : elapsed >= warning * total ? Gauge::Yellow : Gauge::Green;
    // gauge_ starts as Green, so a missing image is checked too, or the first green bar would not
    // be set.
    if (gauge != gauge_ || !views_.progress->image()) {
        gauge_ = gauge;
        views_.progress->setImage(picture(gauge == Gauge::Red ? kRedBar : gauge == Gauge::Yellow ? kYellowBar : kGreenBar));
    }

    const long second = static_cast<long>(std::trunc(elapsed));
    // Several refreshes can fall in one second; the remembered second keeps them to one vibration.
    if ((second == std::lround(alert * total) || second == std::lround(warning * total)) && second != lastVibrationSecond_) {
        lastVibrationSecond_ = second;
        vibrate();
    }

    const double width = views_.progressBackground->frame().width();
    double filled = width;
    // A bar 200 wide with 300 of 1200 s left is filled to 200 - 50 = 150; at zero or below it is
    // full.
    if (r > 0) filled = total > 0 ? width - std::trunc(width * r / total) : 0;
    auto frame = views_.progress->frame();
    frame.size.width = filled;
    views_.progress->setFrame(frame);

    if (r < 0) {
        views_.progress->setAlpha(views_.progress->alpha() < 0.5 ? 1.0 : kBlinkLow);
        views_.time->setAlpha(kOvertimeLabelAlpha);
        // The flag limits the two vibrations to the first overtime refresh and is cleared once the
        // time left is no longer negative.
        if (!inOvertime_) {
            inOvertime_ = true;
            vibrate();
            vibrate();
        }
    } else {
        inOvertime_ = false;
        views_.time->setAlpha(kLabelAlpha);
        views_.progress->setAlpha(1.0);
    }
}

void PresentationTimer::vibrate() {
    ++vibrations_;
    pf::logf(pf::LogLevel::Info, "Presentation timer: vibrate");
}

} // namespace trevlin
