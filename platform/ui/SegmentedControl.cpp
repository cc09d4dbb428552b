/*
 * Keeps the titles and two indices into them, the selected segment and the one a touch came down
 * on, and divides the bounds evenly among the titles. Edits to the list renumber the selection so
 * that it stays on its segment. A touch records its segment when it lands and selects that one
 * when it lifts inside the control, even if the finger has slid over another.
 */
#include "platform/ui/SegmentedControl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/values/Exception.h"
#include "platform/values/Text.h"
#include "platform/ui/Touch.h"

namespace pf {

SegmentedControl::SegmentedControl(Rect frame, std::vector<std::string> titles)
    : Control(frame), titles_(std::move(titles)) {}

void SegmentedControl::checkIndex(int index) const {
    if (index < 0 || index >= numberOfSegments()) {
        throw Exception(kInvalidArgumentException,
                        formatC("segment index %d beyond the %d segments", index, numberOfSegments()));
    }
}

const std::string& SegmentedControl::titleForSegmentAtIndex(int index) const {
    checkIndex(index);
    return titles_[std::size_t(index)];
}

void SegmentedControl::setTitle(std::string title, int index) {
    checkIndex(index);
    titles_[std::size_t(index)] = std::move(title);
    setNeedsDisplay();
}

void SegmentedControl::insertSegmentWithTitle(std::string title, int index, bool) {
    // Unlike the other edits this one never throws for its index: a negative one inserts at the
    // front.
    index = std::clamp(index, 0, numberOfSegments());
    titles_.insert(titles_.begin() + index, std::move(title));
    // With segment 1 selected, inserting at 0 or 1 moves the selection to 2 and inserting at 2
    // leaves it. kNoSegment is below every clamped index, so no selection stays none.
    if (selected_ >= index) ++selected_;
    setNeedsDisplay();
}

void SegmentedControl::removeSegmentAtIndex(int index, bool) {
    checkIndex(index);
    titles_.erase(titles_.begin() + index);
    if (selected_ == index) {
        selected_ = kNoSegment;
    } else if (selected_ > index) {
        --selected_;
    }
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
    titles_.clear();
    selected_ = kNoSegment;
    setNeedsDisplay();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    if (index != kNoSegment) checkIndex(index);
    selected_ = index;
    setNeedsDisplay();
}

Rect SegmentedControl::segmentRect(int index) const {
    checkIndex(index);
    const Rect b = bounds();
    const double width = b.size.width / numberOfSegments();
    return {b.origin.x + index * width, b.origin.y, width, b.size.height};
}

int SegmentedControl::segmentAt(Point point) const {
    const Rect b = bounds();
    if (titles_.empty() || !b.contains(point) || b.size.width <= 0) return kNoSegment;
    // In a control 300 wide with 3 segments, x = 250 gives floor(2.5) = 2. The clamp below catches
    // rounding at the far edge.
    const int index = int(std::floor((point.x - b.origin.x) / (b.size.width / numberOfSegments())));
    return std::clamp(index, 0, numberOfSegments() - 1);
}

void SegmentedControl::touchesBegan(const TouchSet& touches, const Event& event) {
    Control::touchesBegan(touches, event);
    if (isTracking()) pressed_ = segmentAt(touches.front()->locationInView(this));
}

void SegmentedControl::touchesEnded(const TouchSet& touches, const Event& event) {
    // Read before the base class handles the lift, since that may end the tracking.
    const bool wasTracking = isTracking();
    Control::touchesEnded(touches, event);
    // Cleared on every lift, including those that select nothing, so no later touch sees an old
    // segment.
    const int pressed = std::exchange(pressed_, kNoSegment);
    if (!wasTracking || !isTouchInside() || pressed == kNoSegment || pressed == selected_) return;
    setSelectedSegmentIndex(pressed);
    sendActionsForControlEvents(ControlEventValueChanged);
}

std::string SegmentedControl::inspectionFlags() const {
    std::string flags = formatC("selected=%d [", selected_);
    for (std::size_t i = 0; i < titles_.size(); ++i) flags += (i ? "," : "") + quotedForInspection(titles_[i]);
    flags += "]";
    const std::string base = Control::inspectionFlags();
    return flags + (base.empty() ? "" : " " + base);
}

} // namespace pf
