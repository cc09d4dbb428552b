// The press-to-connect target's animation phases under the manual clock, and the screen
// around it held and let go by a finger against a facade of the test's own.
#include <gtest/gtest.h>

#include <chrono>

#include "quill/QuillPressToConnectView.h"
#include "quill/QuillPressToConnectViewController.h"
#include "tests/quill/QuillSettingsFixture.h"
#include "tests/quill/QuillSimulatedPen.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

using Keys = std::vector<std::string>;

// The target is woken by hand in the constructor, so its idle pulses are already on its layers
// when a test body begins. The clock is declared before the target and is therefore built first
// and destroyed last. The view is never handed the clock, so keep that order when adding members.
class QuillPressToConnectViewTest : public ::testing::Test {
protected:
    QuillPressToConnectViewTest() { target->awakeFromNib(); }

    // Hands out the animation under "size", the key that the connecting phases, the loop and the
    // stop all use in turn. A missing one is recorded as a failure and answered with an empty
    // static animation, so that the caller can go on reading fields. The check is an EXPECT
    // because an ASSERT needs a function returning void. Fetch the animation again after each
    // clock advance, since the next phase puts another under the same key.
    const pf::LayerAnimation& size(pf::AnimatedLayer& layer) {
        static const pf::LayerAnimation none;
        const auto* animation = layer.animationForKey("size");
        EXPECT_TRUE(animation);
        return animation ? *animation : none;
    }
    // The large ring's whole key list is compared, so a leftover "size" or "opacity" there fails.
    // The small ring and the white circle are only asked whether their pulses are present; a
    // leftover on them has to be checked separately by the test. The ASSERT leaves this helper
    // alone, not the test that called it.
    void expectIdle() {
        EXPECT_EQ(target->currentAnimationConnectionState(), QuillAnimationConnectionStateIdle);
        EXPECT_EQ(target->largeRingAnimations().animationKeys(), Keys{"growLgRing"});
        const auto* grow = target->largeRingAnimations().animationForKey("growLgRing");
        ASSERT_TRUE(grow);
        EXPECT_TRUE(grow->scalesZ && grow->autoreverses && grow->runsForever());
        EXPECT_DOUBLE_EQ(grow->toValue, 0.965);
        EXPECT_DOUBLE_EQ(grow->beginDelay, 0.4);
        EXPECT_TRUE(target->smallRingAnimations().animationForKey("borderPulse"));
        EXPECT_TRUE(target->smallRingAnimations().animationForKey("transformPulse"));
        EXPECT_TRUE(target->largeWhiteCircleAnimations().animationForKey("growPulse"));
        // The loop sets this alpha to 0, so a stop that forgot to restore it would be caught here.
        EXPECT_EQ(target->largeRing()->alpha(), 1);
    }

    pf::ManualClock clock;
    std::shared_ptr<QuillPressToConnectView> target =
        std::make_shared<QuillPressToConnectView>(pf::Rect{0, 0, 110, 110});
};

TEST_F(QuillPressToConnectViewTest, TheConnectingPhasesFollowEachOtherToTheLoop) {
    expectIdle();
    target->startAnimatingConnection();
    EXPECT_EQ(target->currentAnimationConnectionState(), QuillAnimationConnectionStateConnecting);
    EXPECT_EQ(target->largeRingAnimations().animationKeys(), Keys{"size"}) << "the idle pulses are gone";
    EXPECT_EQ(size(target->largeRingAnimations()).values.at("id"), "startAnimatingConnectionPhase1");
    // An absent start value reads as 0 through value_or and so fails against 1.
    EXPECT_DOUBLE_EQ(size(target->largeRingAnimations()).fromValue.value_or(0), 1) << "from where it stood";
    EXPECT_EQ(size(target->smallRingAnimations()).timing, kQuillQuickCurve);

    // Phase 2 is started by the end of phase 1, so the clock has to pass 0.14 s before the "size"
    // entries change. The large ring then begins at 1.42 and shrinks to 0.5.
    clock.advance(0.15);  // phase 1 took 0.14 s
    const auto& ring = size(target->largeRingAnimations());
    EXPECT_DOUBLE_EQ(ring.fromValue.value_or(0), 1.42);
    EXPECT_DOUBLE_EQ(ring.toValue, 0.5);
    const auto& small = size(target->smallRingAnimations());
    // The small ring's entry is a group with the scale first and the border second. The size is
    // asserted because the next lines index into it.
    ASSERT_EQ(small.animations.size(), 2u);
    EXPECT_NEAR(small.animations[0].fromValue.value_or(0), 1.2, 1e-9) << "the scale phase 1 ended at";
    EXPECT_NEAR(small.animations[1].fromValue.value_or(0), 4, 1e-9) << "the border phase 1 ended at";
    EXPECT_TRUE(target->connectionIconAnimations().animationForKey("opacity"));
    EXPECT_EQ(size(target->largeWhiteCircleAnimations()).values.at("id"), "startAnimatingConnectionPhase2");

    // Brings the total to 0.75 s, past the end of phase 2, when the endless loop has taken over
    // the same key.
    clock.advance(0.6);
    EXPECT_TRUE(size(target->largeRingAnimations()).runsForever());
    EXPECT_DOUBLE_EQ(size(target->largeRingAnimations()).beginDelay, 0.6);
    EXPECT_EQ(size(target->largeRingAnimations()).timing, pf::TimingFunction::easeOut());
    EXPECT_TRUE(target->largeRingAnimations().animationForKey("opacity")->runsForever());
    EXPECT_EQ(target->largeRing()->alpha(), 0) << "the ring's own opacity while it loops";
    EXPECT_TRUE(size(target->smallRingAnimations()).autoreverses);
    EXPECT_EQ(target->currentAnimationConnectionState(), QuillAnimationConnectionStateConnecting);

    // The stop also runs under "size" and needs at most 0.6 s, as the next test shows with 0.1 +
    // 0.5. Only after it ends do the idle pulses come back.
    target->stopAnimatingConnection();
    clock.advance(0.61);
    expectIdle();
    EXPECT_FALSE(target->smallRingAnimations().animationForKey("size")) << "the stop group goes when done";
}

TEST_F(QuillPressToConnectViewTest, AReleaseWithinPhaseOneInterruptsItAndTheStopReturnsToIdle) {
    target->startAnimatingConnection();
    clock.advance(0.1);
    target->stopAnimatingConnection();
    // The connecting phases carry an "id" and the stop animation does not, so its absence shows
    // that phase 1 has been replaced. Asking with count avoids the exception that at() would throw
    // here.
    EXPECT_FALSE(size(target->largeRingAnimations()).values.count("id"));
    // The clock now stands at 0.2 s, and phase 1 would have ended at 0.14 s. Had its ending still
    // led on to phase 2, the ring would be heading for 0.5 instead of 1.
    clock.advance(0.1);  // past phase 1's end: nothing follows the interrupted animation
    EXPECT_DOUBLE_EQ(size(target->largeRingAnimations()).toValue, 1) << "still the stop animation";
    EXPECT_FALSE(target->connectionIconAnimations().animationForKey("opacity")->toValue == 0);
    clock.advance(0.5);
    expectIdle();
}

// Completion acts only from the connecting state. Called while idle or already complete, it must
// leave transform, alpha and state alone, or the target would shrink away with no connection
// behind it.
TEST_F(QuillPressToConnectViewTest, TheCompletionRunsOncePerConnectingPhase) {
    target->animateToCompelte();
    EXPECT_EQ(target->currentAnimationConnectionState(), QuillAnimationConnectionStateIdle) << "not connecting";
    EXPECT_TRUE(target->transform().isIdentity());

    target->startAnimatingConnection();
    target->animateToCompelte();
    EXPECT_EQ(target->currentAnimationConnectionState(), QuillAnimationConnectionStateComplete);
    EXPECT_EQ(target->connectionIconView()->alpha(), 0);
    EXPECT_EQ(target->transform(), pf::AffineTransform::makeScale(0.01, 0.01));
    EXPECT_EQ(target->alpha(), 0);
    // The way back starts once the shrinking ends (view animations take their end values at once).
    clock.advance(0.31);
    // The return has only just begun at 0.31 s, but its end values are already in place, so the
    // identity transform and full alpha can be read at once.
    EXPECT_TRUE(target->transform().isIdentity());
    EXPECT_EQ(target->alpha(), 1);
    EXPECT_EQ(target->connectionIconView()->alpha(), 1);
    // A second run would set the 0.01 scale and hide the icon immediately, so the checks below
    // need no further clock advance.
    target->animateToCompelte();  // a second connection while complete
    EXPECT_TRUE(target->transform().isIdentity());
    EXPECT_EQ(target->connectionIconView()->alpha(), 1);
}

class QuillPressToConnectScreenTest : public test::QuillSettingsFixture,
                                      public QuillPressToConnectViewControllerDelegate {
protected:
    // The delegate is set before the screen goes up, so no callback is missed, and a display pass
    // runs before the return so that callers can press and read it straight away. Whatever the
    // manager should be at that moment, enabled or not, has to be arranged before this call.
    std::shared_ptr<QuillPressToConnectViewController> showTarget() {
        auto screen = std::dynamic_pointer_cast<QuillPressToConnectViewController>(
            QuillSettingsStoryboard::instantiateQuillViewControllerWithIdentifier(kQuillPressToConnectIdentifier,
                                                                                 manager));
        screen->setDelegate(listener);
        window->setRootViewController(screen);
        app->updateDisplay();
        return screen;
    }
    // Collects the callbacks in one string, so a single comparison proves their order and their
    // number: "begin end " means one of each. The fixture owns the listener for the whole test.
    struct Listener final : QuillPressToConnectViewControllerDelegate {
        void pressToConnectControllerDidBeginConnectionAttempt(QuillPressToConnectViewController&) override {
            log += "begin ";
        }
        void pressToConnectControllerDidEndConnectionAttempt(QuillPressToConnectViewController&) override {
            log += "end ";
        }
        std::string log;
    };
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

// Statuses 0 and 4 share the plain instruction, and 5, past the named ones, gives an empty text.
TEST_F(QuillPressToConnectScreenTest, InstructionsByStatus) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "Hold Quill's Tip Here"}, {1, "Searching..."},        {2, "Connecting..."},
        {3, "Hold to Swap Quills"},   {4, "Hold Quill's Tip Here"}, {5, ""},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(QuillPressToConnectViewController::instructionTextForStatus(status), text) << status;
    }
}

TEST_F(QuillPressToConnectScreenTest, PressingWhileDisabledEnablesTheSdkAndScansOnceTheLinkIsMade) {
    pf::test::LogCapture log;
    const auto pen = test::simulatedQuillPen(air.path(), "JP Quill");
    const auto screen = showTarget();
    EXPECT_EQ(screen->pressToConnectView()->connectionIconView()->tintColor(),
              screen->primaryColor()->withAlpha(0.7)) << "dimmed while the SDK is off";
    // The finger stays down after hold() until driver.up(), and the attempt lasts exactly as long.
    ASSERT_TRUE(driver.hold("Press to Connect"));
    EXPECT_TRUE(manager->enabled());
    // The press therefore begins with no link to scan on, and the scan has to start by itself once
    // the link exists. Don't let the main queue run before this check.
    EXPECT_EQ(manager->link(), nullptr) << "the link comes a main-queue turn later";
    EXPECT_EQ(listener->log, "begin ");
    EXPECT_EQ(screen->connectionInstructionLabel()->text(), "Connecting...");
    // A pen hears a scan as a frame with no payload: the proof that discovery is on the air.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return !pen->received({"SCAN"}).empty(); }, std::chrono::seconds(60)))
        << pen->log();
    EXPECT_TRUE(manager->link()->isCurrentlyScanning());
    EXPECT_FALSE(log.contains("Connection Error"));
    EXPECT_EQ(listener->log, "begin ") << "the attempt lasts while the finger is down";
    driver.up();
    // The end is reported within the release itself, while the scan's stop is waited for by
    // pumping.
    EXPECT_EQ(listener->log, "begin end ");
    ASSERT_TRUE(pf::test::pumpUntil([&] { return !manager->link()->isCurrentlyScanning(); }));
    EXPECT_TRUE(store->managerEnabled());
    EXPECT_TRUE(store->bluetoothPowerOnAlert()) << "the screen's alert switch";
    // A candidate the stop let go holds itself until its goodbye is out: not past the test.
    EXPECT_TRUE(pf::test::pumpUntil([&] { return pen->command("centrals").empty(); }, std::chrono::seconds(10)));
}

// The status text for 3 is "Hold to Swap Quills", but a fresh connection covers it with "Quill
// Connected" for three seconds first.
TEST_F(QuillPressToConnectScreenTest, ConnectedShowsForThreeSecondsThenTheInstruction) {
    manager->enable();
    drain();
    const auto screen = showTarget();
    const auto& label = screen->connectionInstructionLabel();
    EXPECT_EQ(label->text(), "Hold Quill's Tip Here");
    ASSERT_TRUE(driver.hold("Press to Connect"));
    EXPECT_EQ(listener->log, "begin ");
    EXPECT_EQ(label->text(), "Connecting...");
    EXPECT_EQ(screen->pressToConnectView()->currentAnimationConnectionState(), QuillAnimationConnectionStateConnecting);

    setStatus(3);
    EXPECT_EQ(label->text(), "Quill Connected");
    EXPECT_EQ(screen->pressToConnectView()->currentAnimationConnectionState(), QuillAnimationConnectionStateComplete);
    // The two waits bracket the limit: the message still stands at 2.9 s and is gone at 3.1 s.
    driver.wait(2.9);
    EXPECT_EQ(label->text(), "Quill Connected");
    driver.wait(0.2);
    EXPECT_EQ(label->text(), "Hold to Swap Quills");

    // Letting go while connected shows the message anew with its own three seconds, hence the
    // second full wait.
    driver.up();
    EXPECT_EQ(listener->log, "begin end ");
    EXPECT_EQ(label->text(), "Quill Connected") << "let go while connected";
    driver.wait(3.1);
    EXPECT_EQ(label->text(), "Hold to Swap Quills");
}

// The limit is a width of 260: there the label gets 153 with a gap of 15, and at 259 both collapse
// to 0 and the label hides. The last case is wide enough but has the text switched off. One screen
// passes through all the cases, so going from shown to hidden is covered too.
TEST_F(QuillPressToConnectScreenTest, TheLabelShowsOnlyOnAWideEnoughScreenAndWhenAsked) {
    const auto screen = showTarget();
    struct Case {
        double width;
        bool text;
        double labelWidth;
        double gap;
    };
    for (const auto& c : {Case{340, true, 153, 15}, Case{260, true, 153, 15}, Case{259, true, 0, 0},
                          Case{340, false, 0, 0}}) {
        SCOPED_TRACE(c.width);
        screen->setShowPressToConnectInstructionalText(c.text);
        screen->view()->setFrame({{0, 0}, {c.width, 130}});
        screen->view()->layoutIfNeeded();
        EXPECT_EQ(screen->labelWidth(), c.labelWidth);
        EXPECT_EQ(screen->targetToLabelHorizontalSpace(), c.gap);
        EXPECT_EQ(screen->connectionInstructionLabel()->isHidden(), c.labelWidth == 0);
    }
    EXPECT_EQ(screen->connectionInstructionLabel()->font(), pf::Font::named("Helvetica Neue", 17));
}

}  // namespace
}  // namespace quill
