#pragma once
// Keyed property animations of one layer, as the device's compositor keeps them: an
// animation is added under a key (replacing the one there), runs on the Clock from its begin
// time, and tells its delegate when it stops: finished when it ran its course, not finished
// when it was removed or replaced first. Nothing renders; the model values stay what the
// owner set, and presentationValue() gives what would be on screen at the Clock's now.
// A holder owns its animations; the delegate is weak. Main thread only.

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace pf {

class Timer;

// A cubic Bézier timing curve from (0, 0) to (1, 1) through two control points.
struct TimingFunction {
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

    static constexpr TimingFunction linear() { return {0, 0, 1, 1}; }
    static constexpr TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    // The curve's output for a share of the duration in 0..1.
    double valueAt(double progress) const;
    bool operator==(const TimingFunction&) const = default;
};

struct LayerAnimation;

class LayerAnimationDelegate {
public:
    virtual ~LayerAnimationDelegate() = default;
    virtual void animationDidStop(const LayerAnimation& animation, bool finished) = 0;
};

struct LayerAnimation {
    static constexpr double kForever = std::numeric_limits<double>::infinity();

    // "borderWidth", "opacity", "transform" (a whole scale transform), "transform.scale";
    // empty for a group, whose members run with the group's timing.
    std::string keyPath;
    std::optional<double> fromValue;  // nothing: the presentation value when added
    double toValue = 0;
    bool scalesZ = false;  // a "transform" that scales z as well as x and y
    std::vector<LayerAnimation> animations;
    TimeInterval duration = 0.25;
    TimingFunction timing = TimingFunction::linear();
    double repeatCount = 1;
    bool autoreverses = false;
    TimeInterval beginDelay = 0;  // after the moment it is added
    bool fillsBoth = false;       // holds its first value before, its last after
    bool removedOnCompletion = true;
    std::map<std::string, std::string> values;
    std::weak_ptr<LayerAnimationDelegate> delegate;

    // The uptime it was added at; set by the holder.
    TimeInterval addedAt = 0;

    // The value `keyPath` has at `uptime` under this animation (a member's for a group),
    // nothing when the animation does not show at that time.
    std::optional<double> valueAt(const std::string& path, TimeInterval uptime) const;
    bool runsForever() const { return std::isinf(repeatCount); }
    TimeInterval activeDuration() const { return duration * repeatCount * (autoreverses ? 2 : 1); }
};

class AnimatedLayer final {
public:
    AnimatedLayer() = default;
    ~AnimatedLayer();
    AnimatedLayer(const AnimatedLayer&) = delete;
    AnimatedLayer& operator=(const AnimatedLayer&) = delete;

    // Unset from-values take the presentation value of `modelValue(keyPath)` now.
    void addAnimation(LayerAnimation animation, const std::string& key);
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();
    const LayerAnimation* animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;

    // What the owner holds for a key path when no animation shows; 0 by default.
    void setModelValue(const std::string& keyPath, double value) { model_[keyPath] = value; }
    double modelValue(const std::string& keyPath) const;
    // The value shown at the Clock's now: the last added animation that shows, else the model.
    double presentationValue(const std::string& keyPath) const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<LayerAnimation> animation;
        std::shared_ptr<Timer> end;
    };
    void stop(Entry entry, bool finished);
    void fillFrom(LayerAnimation& animation) const;

    std::vector<Entry> entries_;
    std::map<std::string, double> model_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pf
