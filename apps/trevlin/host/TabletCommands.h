#pragma once
// The host's commands for the drawing tablet: "tablet open|close", "pen type ..." (the
// stylus chooser's choice, or a stored pen type), "force F [MAX]" for the fingers, and
// "pen tip|pressure|button ..." for the simulated pen behind --pen-control; the probe "pen"
// reads the tablet's pen status for "await pen STATUS". Strokes are the driver's drags.
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "apps/host/ScreenReporter.h"
#include "apps/host/ScriptRunner.h"
#include "apps/trevlin/host/PenControl.h"

namespace pf {
class InputDriver;
}

namespace trevlin {
class MainViewController;
class TabletViewController;
}

namespace trevlin::host {

class TabletCommands final {
public:
    using Outcome = ScriptRunner::CommandResult;
    static constexpr const char* kProbeName = "pen";
    // A phone's largest touch force.
    static constexpr double kDefaultMaximumForce = 20.0 / 3;

    TabletCommands(std::weak_ptr<MainViewController> hub, pf::InputDriver& driver,
                   const std::optional<std::string>& penControlPath);

    // Adds "tablet", "pen" and "force" to `runner`, which must not outlive this.
    void install(ScriptRunner& runner);
    // The tablet's pen status while it is up, else nothing.
    static ScreenReporter::Probe probe(std::weak_ptr<MainViewController> hub);

private:
    static std::shared_ptr<TabletViewController> tabletShown(const std::weak_ptr<MainViewController>& hub);
    Outcome tablet(const std::string& what);
    Outcome pen(const std::string& rest);
    Outcome force(const std::string& rest);
    Outcome penType(const std::string& name);

    std::weak_ptr<MainViewController> hub_;
    pf::InputDriver& driver_;
    std::unique_ptr<PenControl> penControl_;
};

} // namespace trevlin::host
