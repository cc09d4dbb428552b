#pragma once
// The talk timer of the full presentation remote: the time left (negative in overtime) on
// a label, a gauge that fills as time passes and turns yellow and red at two shares of the
// duration, a vibration at each of those points and two when time runs out. Its running
// state and start time live in the settings, so a timer keeps running while the remote is
// closed and re-created, and every tick re-reads the duration and shares.
//
// The remote owns it and the views it is given; the 1.0 s tick is a main run-loop timer
// that stops when this is destroyed. Main thread only.

#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace pf {
class Timer;
}

namespace trevlin {

class PresentationTimer final {
public:
    static constexpr const char* kDurationKey = "PresentationTimerDuration";
    static constexpr const char* kWarningKey = "PresentationTimerWarning";
    static constexpr const char* kAlertKey = "PresentationTimerAlert";
    static constexpr const char* kActiveKey = "PresentationTimerActive";
    static constexpr const char* kStartTimeKey = "PresentationStartTime";
    static constexpr int kDefaultDuration = 1200;
    static constexpr double kDefaultWarning = 0.8;
    static constexpr double kDefaultAlert = 0.9;
    static constexpr pf::TimeInterval kTickInterval = 1.0;
    static constexpr const char* kGreenBar = "PresentationProGreenBar.png";
    static constexpr const char* kYellowBar = "PresentationProYellowBar.png";
    static constexpr const char* kRedBar = "PresentationProRedBar.png";
    static constexpr const char* kPlayIcon = "PresentationProTimerPlayIcon.png";
    static constexpr const char* kStopIcon = "PresentationProTimerStopIcon.png";

    struct Views {
        std::shared_ptr<pf::Label> time;
        std::shared_ptr<pf::ImageView> progress;
        std::shared_ptr<pf::View> progressBackground;
        std::shared_ptr<pf::Button> playStop;
    };
    explicit PresentationTimer(Views views);
    ~PresentationTimer();
    PresentationTimer(const PresentationTimer&) = delete;
    PresentationTimer& operator=(const PresentationTimer&) = delete;

    // Writes the three defaults when no duration is stored yet.
    static void writeDefaults();
    // On the remote's loading: a stored running timer resumes from its start, or stops
    // when its time is up.
    void loadTimer();
    // The start/stop button.
    void buttonTimerPlayStop();
    // The remote goes: a timer in overtime stops for good; one with time left keeps running
    // in the settings.
    void deactivate();

    bool isActive() const { return timerActive_; }
    double remainingSeconds() const { return timerTimeSeconds_; }
    enum class Gauge { Green, Yellow, Red };
    Gauge gauge() const { return gauge_; }
    // Vibrations so far (this platform has no vibrator: they are counted and logged).
    int vibrations() const { return vibrations_; }
    // "mm:ss", "-mm:ss" in overtime.
    static std::string timeText(double remaining);

    void updateTime();

private:
    void startTimer();
    void stopTimer();
    void setupTime();
    void updateTimeStatus();
    void tick();
    void vibrate();

    Views views_;
    std::shared_ptr<pf::Timer> mainTimer_;
    bool timerActive_ = false;
    double timerTimeSeconds_ = 0;
    double timerTimeSecondsTotal_ = 0;
    Gauge gauge_ = Gauge::Green;
    bool inOvertime_ = false;
    long lastVibrationSecond_ = -1;
    int vibrations_ = 0;
};

} // namespace trevlin
