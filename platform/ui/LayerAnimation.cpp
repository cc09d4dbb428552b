/*
 * Computes what a layer's animations show at a given uptime and tells delegates when they stop.
 * Values are not stepped forward by a tick: presentationValue() evaluates each entry on demand
 * from its addedAt, and the model value serves when none shows. Each animation that ends gets a
 * timer, whose only job is to handle completion. An entry's end timer doubles as its state: set
 * while running, empty once it has run its course or if it repeats forever.
 */
#include "platform/ui/LayerAnimation.h"

#include <algorithm>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"

namespace pf {

namespace {

double bezier(double a, double b, double t) {
    // One coordinate of the curve with end points 0 and 1.
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

} // namespace

double TimingFunction::valueAt(double progress) const {
    if (progress <= 0) return 0;
    if (progress >= 1) return 1;
    // x is monotonic in t for control points inside 0..1: bisect for the t giving `progress`.
    double lo = 0, hi = 1, t = progress;
    // Sixty halvings shrink the interval to 2^-60, finer than a double can resolve near 1, so no
    // convergence test is needed.
    for (int i = 0; i < 60; ++i) {
        t = (lo + hi) / 2;
        (bezier(x1, x2, t) < progress ? lo : hi) = t;
    }
    return bezier(y1, y2, t);
}

std::optional<double> LayerAnimation::valueAt(const std::string& path, TimeInterval uptime) const {
    double local = uptime - (addedAt + beginDelay);
    const double active = activeDuration();
    if (local < 0) {
        if (!fillsBoth) return std::nullopt;
        local = 0;
    } else if (!runsForever() && local >= active) {
        // Staying visible after the end takes both flags: fillsBoth, and removedOnCompletion
        // turned off.
        if (!fillsBoth || removedOnCompletion) return std::nullopt;
        local = active;
    }
    double progress = 0;
    if (duration > 0) {
        // With duration 0.5 and autoreverses a cycle lasts 1.0; at local time 0.75 the phase is
        // 0.75 and progress is (1.0 - 0.75) / 0.5 = 0.5, on the way back.
        const double cycle = duration * (autoreverses ? 2 : 1);
        double phase = std::fmod(local, cycle);
        if (phase == 0 && local > 0) phase = cycle;  // the end of a cycle, not the start of the next
        progress = phase <= duration ? phase / duration : (cycle - phase) / duration;
    }
    const double eased = timing.valueAt(progress);
    // Without a from-value the result is toValue throughout. The eased share comes from the outer
    // animation, so a group member's own duration and timing play no part.
    const auto interpolate = [eased](const LayerAnimation& a) {
        const double from = a.fromValue.value_or(a.toValue);
        return from + (a.toValue - from) * eased;
    };
    if (keyPath.empty()) {
        std::optional<double> value;
        // There is no early exit: when several members animate the same path, the last one wins.
        for (const auto& member : animations)
            if (member.keyPath == path) value = interpolate(member);
        return value;
    }
    if (keyPath != path) return std::nullopt;
    return interpolate(*this);
}

AnimatedLayer::~AnimatedLayer() {
    *alive_ = false;
    for (auto& entry : entries_)
        if (entry.end) entry.end->invalidate();
}

double AnimatedLayer::modelValue(const std::string& keyPath) const {
    const auto it = model_.find(keyPath);
    return it == model_.end() ? 0 : it->second;
}

double AnimatedLayer::presentationValue(const std::string& keyPath) const {
    const TimeInterval now = Clock::uptime();
    std::optional<double> shown;
    // Entries are in the order they were added, so the last one that shows overrides those before
    // it.
    for (const auto& entry : entries_)
        if (auto value = entry.animation->valueAt(keyPath, now)) shown = value;
    return shown.value_or(modelValue(keyPath));
}

void AnimatedLayer::fillFrom(LayerAnimation& animation) const {
    if (!animation.keyPath.empty() && !animation.fromValue) animation.fromValue = presentationValue(animation.keyPath);
    for (auto& member : animation.animations) fillFrom(member);
}

void AnimatedLayer::addAnimation(LayerAnimation animation, const std::string& key) {
    // This must come before the removal below, so that the new animation starts from what the old
    // one shows. Replacing a linear 0 to 1 opacity animation a quarter of the way through starts
    // the new one at 0.25.
    fillFrom(animation);
    animation.addedAt = Clock::uptime();
    removeAnimationForKey(key);
    Entry entry{key, std::make_shared<LayerAnimation>(std::move(animation)), nullptr};
    if (!entry.animation->runsForever()) {
        // The callback captures a bare `this`, so it checks this flag before touching any member.
        // The weak animation pointer keeps the timer from prolonging the animation's life.
        std::weak_ptr<bool> alive = alive_;
        std::weak_ptr<LayerAnimation> weak = entry.animation;
        entry.end = Timer::scheduled(
            entry.animation->beginDelay + entry.animation->activeDuration(), false,
            [this, alive, weak](Timer&) {
                const auto live = alive.lock();
                const auto ended = weak.lock();
                if (!live || !*live || !ended) return;
                // Matches by identity and not by key, because the key may belong to a newer
                // animation by now.
                const auto it = std::find_if(entries_.begin(), entries_.end(),
                                             [&](const Entry& e) { return e.animation == ended; });
                if (it == entries_.end()) return;
                if (ended->removedOnCompletion) {
                    entries_.erase(it);
                } else {
                    // The entry stays to hold its last value; clearing the timer marks it as
                    // ended, so a later removal does not notify again.
                    it->end.reset();
                }
                // Comes last because the delegate may add or remove animations, which would
                // invalidate `it`.
                if (const auto delegate = ended->delegate.lock()) delegate->animationDidStop(*ended, true);
            },
            {}, RunLoop::main());
    }
    entries_.push_back(std::move(entry));
}

void AnimatedLayer::stop(Entry entry, bool finished) {
    if (entry.end) entry.end->invalidate();
    if (const auto delegate = entry.animation->delegate.lock()) delegate->animationDidStop(*entry.animation, finished);
}

void AnimatedLayer::removeAnimationForKey(const std::string& key) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) return;
    // The entry leaves the list before the delegate hears of it, so a delegate that changes the
    // animations works on a consistent list.
    Entry entry = std::move(*it);
    entries_.erase(it);
    // An animation that already ran its course and stays does not stop a second time.
    const bool running = entry.end || entry.animation->runsForever();
    if (running) stop(std::move(entry), false);
}

void AnimatedLayer::removeAllAnimations() {
    // Moving the list out first lets a delegate add animations during the loop without disturbing
    // it; those additions are kept.
    auto removed = std::move(entries_);
    entries_.clear();
    for (auto& entry : removed)
        if (entry.end || entry.animation->runsForever()) stop(std::move(entry), false);
}

const LayerAnimation* AnimatedLayer::animationForKey(const std::string& key) const {
    // The pointer is borrowed from the entry, so do not hold it past the animation's removal or
    // completion.
    for (const auto& entry : entries_)
        if (entry.key == key) return entry.animation.get();
    return nullptr;
}

std::vector<std::string> AnimatedLayer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& entry : entries_) keys.push_back(entry.key);
    return keys;
}

} // namespace pf
