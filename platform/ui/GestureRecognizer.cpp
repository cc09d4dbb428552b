#include "platform/ui/GestureRecognizer.h"

#include <algorithm>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Touch.h"
#include "platform/ui/TouchRouter.h"
#include "platform/ui/View.h"

namespace pf {

GestureRecognizer::GestureRecognizer() = default;

GestureRecognizer::~GestureRecognizer() { RunLoop::main().cancelPerforms(this); }

void GestureRecognizer::addAction(Action action, const void* owner) { targets_.push_back({std::move(action), owner}); }

void GestureRecognizer::removeTarget(const void* owner) {
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                  [&](const Target& t) { return owner == nullptr || t.owner == owner; }),
                   targets_.end());
}

void GestureRecognizer::sendActions() {
    auto keep = shared_from_this();
    const auto targets = targets_;
    for (const auto& target : targets) target.action(*this);
}

void GestureRecognizer::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (!enabled) Application::shared().touchRouter().abandon(*this);
}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
    requiredToFail_.push_back(other);
}

std::vector<std::shared_ptr<GestureRecognizer>> GestureRecognizer::failureRequirements() const {
    std::vector<std::shared_ptr<GestureRecognizer>> out;
    for (const auto& weak : requiredToFail_) {
        if (auto r = weak.lock()) out.push_back(std::move(r));
    }
    return out;
}

TouchSet GestureRecognizer::activeTouches() const {
    TouchSet out;
    for (const auto& touch : touches_) {
        if (touch->phase() != TouchPhase::Ended && touch->phase() != TouchPhase::Cancelled) out.push_back(touch);
    }
    return out;
}

Point GestureRecognizer::activeCentroid() const {
    const TouchSet active = activeTouches();
    if (active.empty()) return {};
    Point sum;
    for (const auto& touch : active) {
        const Point p = touch->locationInView(nullptr);
        sum.x += p.x;
        sum.y += p.y;
    }
    return {sum.x / double(active.size()), sum.y / double(active.size())};
}

Point GestureRecognizer::vectorInView(Point windowVector, const View* view) {
    if (!view || !view->window()) return windowVector;
    const Point origin = view->convertPointFromView({0, 0}, nullptr);
    const Point end = view->convertPointFromView(windowVector, nullptr);
    return {end.x - origin.x, end.y - origin.y};
}

Point GestureRecognizer::locationInView(const View* view) const {
    const Point centroid = activeTouches().empty() && !touches_.empty()
                               ? touches_.back()->locationInView(nullptr)
                               : activeCentroid();
    if (!view || !view->window()) return centroid;
    return view->convertPointFromView(centroid, nullptr);
}

std::size_t GestureRecognizer::numberOfTouches() const { return activeTouches().size(); }

Point GestureRecognizer::locationOfTouch(std::size_t index, const View* view) const {
    const TouchSet active = activeTouches();
    if (index >= active.size()) return {};
    return active[index]->locationInView(view);
}

void GestureRecognizer::touchesBegan(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesMoved(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesEnded(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {}
void GestureRecognizer::reset() {}

void GestureRecognizer::ignoreTouch(const std::shared_ptr<Touch>& touch, const Event&) {
    Application::shared().touchRouter().ignore(*this, touch);
}

void GestureRecognizer::setState(State state) { Application::shared().touchRouter().requestState(*this, state); }

} // namespace pf
