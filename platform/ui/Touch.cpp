/*
 * Holds the state of a finger and of an event, and answers queries from it. An update overwrites
 * phase, time and position in place, so an Event, which shares its touches by pointer, shows their
 * present state and not that of its creation. Conversions to a view's coordinates run through
 * toView; the queries by view or recognizer filter the event's touches and keep their order.
 */
#include "platform/ui/Touch.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace pf {

namespace {
// Starts at 1, so 0 is never handed out. Relaxed order is enough: the atomic add alone makes the
// numbers distinct.
std::uint64_t nextIdentifier() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

Touch::Touch(const std::shared_ptr<Window>& window, Point location, TimeInterval timestamp, int tapCount)
    : identifier_(nextIdentifier()),
      location_(location),
      previousLocation_(location),
      timestamp_(timestamp),
      tapCount_(tapCount) {
    setWindow(window);
}

void Touch::setWindow(const std::shared_ptr<Window>& window) {
    window_ = window;
    windowAddress_ = window.get();
}

// Asked several times on every move: a window still alive is compared by its address, no
// reference taken.
[[gnu::hot]] Point Touch::toView(Point windowPoint, const View* view) const {
    // The expired check has to come before windowAddress_ is dereferenced, since the raw pointer
    // outlives the window.
    if (!view || window_.expired()) return windowPoint;
    return view->convertPointFromWindow(windowPoint, *windowAddress_).value_or(windowPoint);
}

[[gnu::hot]] Point Touch::locationInView(const View* view) const { return toView(location_, view); }

Point Touch::previousLocationInView(const View* view) const { return toView(previousLocation_, view); }

std::vector<std::shared_ptr<GestureRecognizer>> Touch::gestureRecognizers() const {
    std::vector<std::shared_ptr<GestureRecognizer>> out;
    for (const auto& binding : recognizers_) {
        if (auto r = binding.recognizer.lock()) out.push_back(std::move(r));
    }
    return out;
}

void Touch::update(TouchPhase phase, Point location, TimeInterval timestamp) {
    // A change of phase alone keeps the last step: after a move from (10, 10) to (12, 10), a lift
    // at (12, 10) still has (10, 10) as its previous location.
    if (!(location == location_)) {
        previousLocation_ = location_;
        location_ = location;
    }
    phase_ = phase;
    timestamp_ = timestamp;
}

void Touch::setForce(double force, double maximumPossibleForce) {
    force_ = force;
    maximumPossibleForce_ = maximumPossibleForce;
}

Event::Event(EventType type, EventSubtype subtype, TimeInterval timestamp, TouchSet allTouches,
             MotionPhase motionPhase)
    : type_(type),
      subtype_(subtype),
      timestamp_(timestamp),
      allTouches_(std::move(allTouches)),
      motionPhase_(motionPhase) {}

TouchSet Event::touchesForView(const View* view) const {
    TouchSet out;
    for (const auto& touch : allTouches_) {
        // A null view picks the touches whose view is null or gone.
        if (touch->view().get() == view) out.push_back(touch);
    }
    return out;
}

TouchSet Event::touchesForGestureRecognizer(const GestureRecognizer* recognizer) const {
    TouchSet out;
    for (const auto& touch : allTouches_) {
        auto rs = touch->gestureRecognizers();
        if (std::any_of(rs.begin(), rs.end(), [&](const auto& r) { return r.get() == recognizer; })) {
            out.push_back(touch);
        }
    }
    return out;
}

[[gnu::hot]] std::shared_ptr<Window> Event::window() const {
    return allTouches_.empty() ? nullptr : allTouches_.front()->window();
}

} // namespace pf
