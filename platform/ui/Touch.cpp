#include "platform/ui/Touch.h"

#include <algorithm>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace pf {

namespace {

Point toView(Point windowPoint, const View* view, const std::shared_ptr<Window>& window) {
    if (!view || !window) return windowPoint;
    return view->convertPointFromWindow(windowPoint, *window).value_or(windowPoint);
}

} // namespace

Touch::Touch(const std::shared_ptr<Window>& window, Point location, TimeInterval timestamp, int tapCount)
    : location_(location), previousLocation_(location), timestamp_(timestamp), tapCount_(tapCount), window_(window) {}

Point Touch::locationInView(const View* view) const { return toView(location_, view, window()); }

Point Touch::previousLocationInView(const View* view) const { return toView(previousLocation_, view, window()); }

std::vector<std::shared_ptr<GestureRecognizer>> Touch::gestureRecognizers() const {
    std::vector<std::shared_ptr<GestureRecognizer>> out;
    for (const auto& binding : recognizers_) {
        if (auto r = binding.recognizer.lock()) out.push_back(std::move(r));
    }
    return out;
}

void Touch::update(TouchPhase phase, Point location, TimeInterval timestamp) {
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

std::shared_ptr<Window> Event::window() const {
    return allTouches_.empty() ? nullptr : allTouches_.front()->window();
}

} // namespace pf
