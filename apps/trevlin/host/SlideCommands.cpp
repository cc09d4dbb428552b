/*
 * Turns two script commands into finger gestures on the slide show's picture strip: a tap near one
 * edge of the picture, or a swipe across its middle. Each command first works out where the
 * picture lies at that moment, so the gesture follows the page in view. A wrong side word or a
 * strip that is not visible gives a failed outcome with a message, and no touch is sent.
 */
#include "apps/trevlin/host/SlideCommands.h"

#include "Classes/modules/SlideStripViews.h"
#include "platform/ui/InputDriver.h"

namespace trevlin::host {

namespace {

// Well inside the left 30 % the strip counts as "back", and well outside it.
constexpr double kLeftTapAt = 0.15;
constexpr double kRightTapAt = 0.85;
// A finger's swipe across the picture: most of its width, quickly enough to page.
constexpr double kSwipeShare = 0.6;
constexpr pf::TimeInterval kSwipeTime = 0.25;

constexpr const char* kNoSlides = "the slide show's pictures are not on screen (Slide Show on the full remote)";

// Walks up from the view through its ancestors, since one hidden or fully transparent ancestor
// hides it too.
bool shown(const pf::View& view) {
    if (!view.window()) return false;
    for (const pf::View* v = &view; v; v = v->superview().get()) {
        if (v->isHidden() || v->alpha() <= 0) return false;
    }
    return true;
}

} // namespace

void SlideCommands::install(ScriptRunner& runner) {
    runner.addCommand("slide-picture", [this](const std::string& rest) { return picture(rest); });
    runner.addCommand("slide-strip", [this](const std::string& rest) { return strip(rest); });
}

std::optional<pf::Rect> SlideCommands::pictureOnScreen() const {
    const auto strip = std::dynamic_pointer_cast<UIScrollTouchView>(driver_.findByClass("UIScrollTouchView"));
    if (!strip || !shown(*strip)) return std::nullopt;
    // The touch area is the picture in the visible page; the page starts at the offset.
    pf::Rect area = strip->touchArea();
    // With the strip scrolled to x 600, a touch area at x 10 becomes 610 in the strip's own
    // coordinates, which the conversion below starts from.
    area.origin.x += strip->contentOffset().x;
    area.origin.y += strip->contentOffset().y;
    return strip->convertRectToView(area, nullptr);
}

SlideCommands::Outcome SlideCommands::picture(const std::string& side) {
    if (side != "left" && side != "right") return {false, "slide-picture: left or right, got: " + side};
    const auto picture = pictureOnScreen();
    if (!picture) return {false, std::string("slide-picture: ") + kNoSlides};
    const double share = side == "left" ? kLeftTapAt : kRightTapAt;
    driver_.tap({picture->origin.x + share * picture->width(), picture->midY()});
    return {};
}

SlideCommands::Outcome SlideCommands::strip(const std::string& direction) {
    const auto picture = pictureOnScreen();
    if (!picture) return {false, std::string("slide-strip: ") + kNoSlides};
    const pf::Point center{picture->midX(), picture->midY()};
    if (direction != "left" && direction != "right") return {false, "slide-strip: left or right, got: " + direction};
    // "left" starts right of the centre: on a picture 300 wide dx is 90, so the finger travels 180
    // points leftwards.
    const double dx = (direction == "left" ? 1 : -1) * kSwipeShare * picture->width() / 2;
    driver_.drag({center.x + dx, center.y}, {center.x - dx, center.y}, kSwipeTime);
    return {};
}

} // namespace trevlin::host
