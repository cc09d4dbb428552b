#pragma once
// The host's commands for the slide show on the full presentation remote, where the slide
// pictures take touches rather than buttons: "slide-picture left|right" taps the left or
// right part of the picture shown (back or on, a build step or a slide), "slide-strip
// left|right" swipes a finger across it (to the next or previous slide). The strip
// (UIScrollTouchView) and its pages are in the dump. Main thread only.

#include <optional>
#include <string>

#include "apps/host/ScriptRunner.h"
#include "platform/values/Geometry.h"

namespace pf {
class InputDriver;
}

namespace trevlin::host {

class SlideCommands final {
public:
    using Outcome = ScriptRunner::CommandResult;

    explicit SlideCommands(pf::InputDriver& driver) : driver_(driver) {}

    // Adds "slide-picture" and "slide-strip" to `runner`, which must not outlive this.
    void install(ScriptRunner& runner);

private:
    // The picture shown on the strip, on screen; nothing while no show's slides are up.
    std::optional<pf::Rect> pictureOnScreen() const;
    Outcome picture(const std::string& side);
    Outcome strip(const std::string& direction);

    pf::InputDriver& driver_;
};

} // namespace trevlin::host
