/*
 * Holds what gesture recognizers share: the target list, the touches being followed and the
 * geometry worked out from them. State changes, dropped touches and disabling are handed to the
 * application's TouchRouter, so setState() is a request and state() may read the same afterwards.
 * The touch hooks and reset() are empty here and exist for subclasses to override.
 */
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Touch.h"
#include "platform/ui/TouchRouter.h"
#include "platform/ui/View.h"

namespace pf {

GestureRecognizer::GestureRecognizer() = default;

// Calls waiting on the run loop under this pointer are dropped, as they would otherwise reach a
// destroyed object.
GestureRecognizer::~GestureRecognizer() { RunLoop::main().cancelPerforms(this); }

void GestureRecognizer::addAction(Action action, const void* owner) {
    auto targets = std::make_shared<std::vector<Target>>(*targets_);
    targets->push_back({std::move(action), owner});
    targets_ = std::move(targets);
}

void GestureRecognizer::removeTarget(const void* owner) {
    auto targets = std::make_shared<std::vector<Target>>(*targets_);
    std::erase_if(*targets, [&](const Target& t) { return owner == nullptr || t.owner == owner; });
    targets_ = std::move(targets);
}

void GestureRecognizer::sendActions() {
    // An action may release the last other reference to the recognizer; this one keeps it alive
    // until the loop is done.
    auto keep = shared_from_this();
    const auto targets = targets_;
    for (const auto& target : *targets) target.action(*this);
}

void GestureRecognizer::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // enabled_ is already false here, so code that runs from abandon() reads the recognizer as
    // disabled.
    if (!enabled) Application::shared().touchRouter().abandon(*this);
}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
    requiredToFail_.push_back(other);
}

std::vector<std::shared_ptr<GestureRecognizer>> GestureRecognizer::failureRequirements() const {
    std::vector<std::shared_ptr<GestureRecognizer>> out;
    for (const auto& weak : requiredToFail_) {
        // Recognizers that are gone are skipped, so they no longer hold this one back.
        if (auto r = weak.lock()) out.push_back(std::move(r));
    }
    return out;
}

bool GestureRecognizer::isDown(const Touch& touch) {
    return touch.phase() != TouchPhase::Ended && touch.phase() != TouchPhase::Cancelled;
}

std::size_t GestureRecognizer::activeTouchCount() const {
    return static_cast<std::size_t>(
        std::count_if(touches_.begin(), touches_.end(), [](const auto& touch) { return isDown(*touch); }));
}

const Touch* GestureRecognizer::activeTouch(std::size_t index) const {
    for (const auto& touch : touches_) {
        if (!isDown(*touch)) continue;
        // The index counts touches still down: with one ended and two down, index 1 gives the
        // third entry of touches_.
        if (index-- == 0) return touch.get();
    }
    return nullptr;
}

[[gnu::hot]] Point GestureRecognizer::activeCentroid() const {
    Point sum;
    std::size_t n = 0;
    for (const auto& touch : touches_) {
        if (!isDown(*touch)) continue;
        const Point p = touch->locationInView(nullptr);
        sum.x += p.x;
        sum.y += p.y;
        ++n;
    }
    return n ? Point{sum.x / double(n), sum.y / double(n)} : Point{};
}

Point GestureRecognizer::vectorInView(Point windowVector, const View* view) {
    if (!view || !view->window()) return windowVector;
    // Converting the vector as a point would add the view's offset, so its two ends are converted
    // and subtracted. In an unscaled view at (100, 50), (10, 0) becomes (-90, -50) minus (-100,
    // -50), again (10, 0).
    const Point origin = view->convertPointFromView({0, 0}, nullptr);
    const Point end = view->convertPointFromView(windowVector, nullptr);
    return {end.x - origin.x, end.y - origin.y};
}

Point GestureRecognizer::locationInView(const View* view) const {
    // Once all fingers are up the centroid would be {}, so an action on Ended gets the place of
    // the touch that arrived last.
    const Point centroid = activeTouchCount() == 0 && !touches_.empty()
                               ? touches_.back()->locationInView(nullptr)
                               : activeCentroid();
    if (!view || !view->window()) return centroid;
    return view->convertPointFromView(centroid, nullptr);
}

std::size_t GestureRecognizer::numberOfTouches() const { return activeTouchCount(); }

Point GestureRecognizer::locationOfTouch(std::size_t index, const View* view) const {
    const Touch* touch = activeTouch(index);
    return touch ? touch->locationInView(view) : Point{};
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
