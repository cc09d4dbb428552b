#pragma once
// The host's commands for the drawing tablet: "tablet open|close", "pen type ..." (the
// stylus chooser's choice, or a stored pen type), "force F [MAX]" for the fingers,
// "touch down|move|up" for a finger held on the glass between other commands, and
// "pen tip|pressure|button ..." for the simulated pen behind --pen-control (a
// Kestrel pen while that pen type is stored, else a Quill pen), "pen await ..." for a frame
// it received. The probes read what the
// tablet shows: "pen" its pen status, "pen-light" its connection light, "pen-tip" the tip of
// its Kestrel pen. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/ScreenReporter.h"
#include "apps/host/ScriptRunner.h"
#include "apps/trevlin/host/PenControl.h"
#include "platform/values/Geometry.h"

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
    static constexpr const char* kLightProbeName = "pen-light";
    static constexpr const char* kTipProbeName = "pen-tip";
    // A phone's largest touch force.
    static constexpr double kDefaultMaximumForce = 20.0 / 3;

    TabletCommands(std::weak_ptr<MainViewController> hub, pf::InputDriver& driver,
                   const std::optional<std::string>& penControlPath);

    // Adds "tablet", "pen", "force" and "touch" to `runner`, which must not outlive this.
    void install(ScriptRunner& runner);
    // While the tablet is up: its pen status; its light ("green" or "red"); "down" or "up"
    // for the tip of its Kestrel pen while one is connected. Else nothing.
    static std::vector<ScreenReporter::Probe> probes(std::weak_ptr<MainViewController> hub);

private:
    static std::shared_ptr<TabletViewController> tabletShown(const std::weak_ptr<MainViewController>& hub);
    Outcome tablet(const std::string& what);
    Outcome pen(const std::string& rest);
    Outcome force(const std::string& rest);
    Outcome touch(const std::string& rest);
    Outcome penType(const std::string& name);

    std::weak_ptr<MainViewController> hub_;
    pf::InputDriver& driver_;
    std::unique_ptr<PenControl> penControl_;
    // Where "touch down" put the finger, as "touch move" left it.
    std::optional<pf::Point> touchAt_;
};

} // namespace trevlin::host
