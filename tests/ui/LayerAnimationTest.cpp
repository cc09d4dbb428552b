// Keyed layer animations under the manual clock: what the delegate hears when an animation
// runs its course or is replaced, and what the layer shows meanwhile.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/ui/LayerAnimation.h"

namespace pf {
namespace {

// Collects stop callbacks as one string, so a test checks their order and their number together.
// The name comes from values["id"], and at() throws if that entry is missing, so an animation
// given this delegate must carry one, as scale() arranges.
struct Stops final : LayerAnimationDelegate {
    void animationDidStop(const LayerAnimation& animation, bool finished) override {
        log += animation.values.at("id") + (finished ? " finished " : " interrupted ");
    }
    std::string log;
};

// The keep flag drives two opposite settings: true holds the end value and leaves the animation
// under its key, false lets it be dropped on completion.
LayerAnimation scale(const std::string& id, std::optional<double> from, double to, double duration,
                     const std::shared_ptr<Stops>& stops, bool keep = true) {
    LayerAnimation animation;
    animation.keyPath = "transform.scale";
    animation.fromValue = from;
    animation.toValue = to;
    animation.duration = duration;
    animation.fillsBoth = keep;
    animation.removedOnCompletion = !keep;
    animation.values["id"] = id;
    animation.delegate = stops;
    return animation;
}

class LayerAnimationTest : public ::testing::Test {
protected:
    ManualClock clock;
    AnimatedLayer layer;
    std::shared_ptr<Stops> stops = std::make_shared<Stops>();
};

TEST_F(LayerAnimationTest, TimingCurvesRunFromZeroToOne) {
    for (const auto& curve : {TimingFunction::linear(), TimingFunction::easeOut(), TimingFunction{0.42, 0, 0.62, 1}}) {
        EXPECT_DOUBLE_EQ(curve.valueAt(0), 0);
        EXPECT_DOUBLE_EQ(curve.valueAt(1), 1);
    }
    EXPECT_NEAR(TimingFunction::linear().valueAt(0.3), 0.3, 1e-9);
    EXPECT_GT(TimingFunction::easeOut().valueAt(0.5), 0.5) << "ease-out is ahead half way";
    const TimingFunction pulse{0.42, 0, 0.62, 1};
    // A curve symmetric about its middle needs control x values that add up to 1. These give 0.42
    // + 0.62 = 1.04, hence the loose tolerance.
    EXPECT_NEAR(pulse.valueAt(0.2) + pulse.valueAt(0.8), 1, 0.02) << "nearly symmetric";
}

TEST_F(LayerAnimationTest, AFinishedAnimationTellsItsDelegateAndKeepsItsEndWhenAsked) {
    layer.setModelValue("transform.scale", 1);
    layer.addAnimation(scale("grow", std::nullopt, 2, 1.0, stops), "size");
    // With no start given, the layer fills it in on adding, here from the model value 1. The
    // fallback of 0 makes a start left empty fail the comparison.
    EXPECT_DOUBLE_EQ(layer.animationForKey("size")->fromValue.value_or(0), 1) << "from what was shown";
    clock.advance(0.5);
    EXPECT_NEAR(layer.presentationValue("transform.scale"), 1.5, 1e-9);
    EXPECT_EQ(stops->log, "");
    // The clock now stands at 1.1 s, past the 1.0 s duration.
    clock.advance(0.6);
    EXPECT_EQ(stops->log, "grow finished ");
    EXPECT_DOUBLE_EQ(layer.presentationValue("transform.scale"), 2) << "kept at its end";
    // The kept animation still covers the model value, so it has to be taken off by hand before
    // the layer shows 1 again.
    layer.removeAnimationForKey("size");
    EXPECT_EQ(stops->log, "grow finished ") << "a finished animation does not stop again";
    EXPECT_DOUBLE_EQ(layer.presentationValue("transform.scale"), 1);

    layer.addAnimation(scale("once", 1, 3, 0.2, stops, false), "size");
    clock.advance(0.3);
    EXPECT_EQ(stops->log, "grow finished once finished ");
    EXPECT_FALSE(layer.animationForKey("size")) << "removed on completion";
}

TEST_F(LayerAnimationTest, ReplacingOrRemovingARunningAnimationInterruptsIt) {
    layer.addAnimation(scale("first", 1, 2, 1.0, stops), "size");
    clock.advance(0.25);
    // Reusing the key "size" is what interrupts the first animation. At 0.25 s of 1 it shows 1 +
    // 0.25 * (2 - 1) = 1.25, and the second one starts there.
    layer.addAnimation(scale("second", std::nullopt, 1, 1.0, stops), "size");
    EXPECT_EQ(stops->log, "first interrupted ");
    EXPECT_NEAR(layer.animationForKey("size")->fromValue.value_or(0), 1.25, 1e-9) << "where the first one was";
    layer.removeAllAnimations();
    EXPECT_EQ(stops->log, "first interrupted second interrupted ");
    // Moves past both planned ends, 1.0 s and 1.25 s, to show that neither reports a second stop.
    clock.advance(2);
    EXPECT_EQ(stops->log, "first interrupted second interrupted ") << "their ends never come";
}

TEST_F(LayerAnimationTest, ADelayedReversingAnimationShowsTheModelUntilItBegins) {
    layer.setModelValue("opacity", 1);
    LayerAnimation pulse;
    pulse.keyPath = "opacity";
    pulse.fromValue = 1;
    pulse.toValue = 0;
    pulse.duration = 1;
    pulse.autoreverses = true;
    pulse.repeatCount = LayerAnimation::kForever;
    pulse.beginDelay = 0.5;
    layer.addAnimation(pulse, "pulse");
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(layer.presentationValue("opacity"), 1);
    // At 1.0 s the animation has run 0.5 s after its delay, so opacity is 1 - 0.5.
    clock.advance(0.75);  // half way down
    EXPECT_NEAR(layer.presentationValue("opacity"), 0.5, 1e-9);
    // At 2.25 s it has run 1.75 s: one second down to 0, then 0.75 s back up, which gives 0.75.
    clock.advance(1.25);  // a quarter of the way back up
    EXPECT_NEAR(layer.presentationValue("opacity"), 0.75, 1e-9);
}

}  // namespace
}  // namespace pf
