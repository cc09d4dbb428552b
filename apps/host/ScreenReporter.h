#pragma once
// Prints what the user would see change: each watched item ("connection", "loading",
// "status", "message") when its text changes, and each alert as it appears (title, message,
// buttons, what its text fields ask for) and goes. Items and alerts are read through probes,
// so the reporter knows nothing of the screens behind them.
//
// report() compares and prints at once; start() also reports after every pass of the main run
// loop that ran anything, so whatever the main thread changed is told before the loop waits
// again, and a screen at rest costs nothing.
// Lines start with the seconds since the reporter was made. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace pf {
class AlertView;
} // namespace pf

namespace trevlin::host {

class ScreenReporter final {
public:
    struct Probe {
        std::string name;
        std::function<std::string()> read;
    };
    // The alerts on screen, the front one last.
    using AlertSource = std::function<std::vector<std::shared_ptr<pf::AlertView>>()>;

    ScreenReporter(std::ostream& out, std::vector<Probe> probes, AlertSource alerts);
    ~ScreenReporter();
    ScreenReporter(const ScreenReporter&) = delete;
    ScreenReporter& operator=(const ScreenReporter&) = delete;

    // Reports now, then after the main run loop's every pass with work until destroyed.
    void start();
    void report();
    // A line of the script's own output, stamped like the reports.
    void print(const std::string& text);

    // Read by that name: the front alert's title (its message when it has none), empty when
    // no alert is shown.
    static constexpr const char* kFrontAlert = "alert";

    // The probe's current text (or the front alert's title); nothing for an unknown name.
    std::optional<std::string> read(const std::string& name) const;

    // A line break in a text (a two-line label, or a computer's own text) as " / ": an item
    // or alert reported never prints a line of its own.
    static std::string oneLine(std::string text);

private:
    static std::string describe(const pf::AlertView& alert);

    std::ostream& out_;
    std::vector<Probe> probes_;
    AlertSource visibleAlerts_;
    std::vector<std::string> shown_;
    std::vector<std::weak_ptr<pf::AlertView>> alerts_;
    pf::TimeInterval started_;
    bool watching_ = false;
};

} // namespace trevlin::host
