/*
 * Drives a stylus manager with simulated touches, pressures and connection changes, and checks
 * what comes out at a recording palm rejector and at fake gesture recognizers. A touch goes from
 * the input driver through the window and view to the forwarding recognizer, then to the manager
 * as its delegate, and ends as a line in the rejector's call list. The manager makes its
 * recognizers through factories that the fixture supplies, and the fixture keeps a reference to
 * each one so that tests can inspect it even after the manager has detached it. Tests clear the
 * call list before a step when they want to see that step's calls alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "quill/QuillStylus.h"
#include "quill/QuillStylusManager.h"
#include "tests/quill/QuillConnectedPeripheral.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

// Logs mode changes, pen events and touch batches as text in order of arrival, so one comparison
// checks both content and sequence. Smoothing values are only stored, so setting them never adds
// to the list.
class RecordingRejector final : public QuillPalmRejection {
public:
    void setRejectMode(bool on) override { calls.push_back(std::string("reject ") + (on ? "on" : "off")); }
    void setDelegate(std::weak_ptr<QuillPalmRejectionDelegate>) override {}
    bool isLineSmoothingEnabled() const override { return smoothing; }
    void setLineSmoothingEnabled(bool on) override { smoothing = on; }
    float lineSmoothingAmount() const override { return amount; }
    void setLineSmoothingAmount(float value) override { amount = value; }
    void quillStylusPressed() override { calls.push_back("pressed"); }
    void quillStylusReleased() override { calls.push_back("released"); }
    void quillStylusDisconnected() override { calls.push_back("disconnected"); }
    void setPressure(std::uint32_t pressure) override { calls.push_back("pressure " + std::to_string(pressure)); }
    void touchesBegan(const pf::TouchSet& t) override { calls.push_back("began " + std::to_string(t.size())); }
    void touchesMoved(const pf::TouchSet& t) override { calls.push_back("moved " + std::to_string(t.size())); }
    void touchesEnded(const pf::TouchSet& t) override { calls.push_back("ended " + std::to_string(t.size())); }
    void touchesCancelled(const pf::TouchSet& t) override { calls.push_back("cancelled " + std::to_string(t.size())); }

    std::vector<std::string> calls;
    bool smoothing = true;
    float amount = 0.8f;
};

// Hands every batch to its delegate, as the pen-touch recognizer does.
class ForwardingTouchRecognizer final : public QuillPenTouchRecognizer {
public:
    // The delegate is held weakly, so the recognizers kept by the fixture don't keep the manager
    // alive; once it is gone, batches are dropped. Cancelled touches are not forwarded, which is
    // why the test below calls the manager's cancel method itself.
    explicit ForwardingTouchRecognizer(std::weak_ptr<QuillTouchGestureRecognizerDelegate> delegate)
        : delegate_(std::move(delegate)) {}
    void setPressure(std::uint32_t value) override { pressure = value; }
    void touchesBegan(const pf::TouchSet& touches, const pf::Event&) override {
        if (auto d = delegate_.lock()) d->touchGestureRecognizerDidDetectTouchesBeganWithPressure(*this, touches);
    }
    void touchesMoved(const pf::TouchSet& touches, const pf::Event&) override {
        if (auto d = delegate_.lock()) d->touchGestureRecognizerDidDetectTouchesMovedWithPressure(*this, touches);
    }
    void touchesEnded(const pf::TouchSet& touches, const pf::Event&) override {
        if (auto d = delegate_.lock()) d->touchGestureRecognizerDidDetectTouchesEndedWithPressure(*this, touches);
    }
    std::uint32_t pressure = 0;

private:
    std::weak_ptr<QuillTouchGestureRecognizerDelegate> delegate_;
};

// Stands in for the press-to-disconnect recognizer: it keeps each reported pressure and exposes
// its delegate, but never asks for a disconnect itself.
class RecordingPressRecognizer final : public QuillPressRecognizer {
public:
    explicit RecordingPressRecognizer(std::weak_ptr<QuillPressToDisconnectGestureRecognizerDelegate> delegate)
        : disconnectDelegate(std::move(delegate)) {}
    void reportPressure(std::uint32_t pressure) override { reports.push_back(pressure); }
    std::weak_ptr<QuillPressToDisconnectGestureRecognizerDelegate> disconnectDelegate;
    std::vector<std::uint32_t> reports;
};

class QuillTouchPipelineTest : public ::testing::Test {
protected:
    QuillTouchPipelineTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(std::make_shared<pf::Application>());
        window = std::make_shared<pf::Window>();
        window->makeKeyAndVisible();
        view = std::make_shared<pf::View>(pf::Rect{0, 0, 300, 300});
        window->addSubview(view);

        manager = QuillStylusManager::create(nullptr, store);
        QuillTouchPipeline pipeline;
        pipeline.rejector = rejector;
        // Both factories capture the fixture, so the manager that holds them must not outlive it.
        // Each recognizer made is also kept in a vector, whose size tells how many were created.
        pipeline.makeTouchGestureRecognizer = [this](std::weak_ptr<QuillTouchGestureRecognizerDelegate> delegate) {
            touchRecognizers.push_back(std::make_shared<ForwardingTouchRecognizer>(std::move(delegate)));
            return touchRecognizers.back();
        };
        pipeline.makePressToDisconnectGestureRecognizer =
            [this](std::weak_ptr<QuillPressToDisconnectGestureRecognizerDelegate> delegate) {
                pressRecognizers.push_back(std::make_shared<RecordingPressRecognizer>(std::move(delegate)));
                return pressRecognizers.back();
            };
        manager->setTouchPipeline(std::move(pipeline));
    }
    ~QuillTouchPipelineTest() override {
        // The manager goes first, while the view, window and application it may still be attached
        // to exist; the shared application is removed last.
        manager.reset();
        view.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }

    // Reports a connection straight to the manager, with no discovery or pairing. Each call makes
    // a new peripheral with the same name and identifier, so a second call looks like the same pen
    // returning.
    void connect() {
        manager->quillStylusConnected(
            QuillStylus::stylusForPeripheral(std::make_shared<test::ConnectedPeripheral>("JP Quill", "pen-1"), btQueue));
    }
    // One finger down, moved and lifted inside the 300 by 300 view, which should give one began,
    // one moved and one ended batch of a single touch.
    void scribble() {
        driver.down({{50, 50}});
        driver.move({{60, 60}});
        driver.up();
    }

    // Declared before store, so the temporary home is in place when the user defaults are opened
    // and settings don't leak between tests. In the same way clock precedes driver, which is built
    // on it.
    pf::test::TempHome home;
    const std::shared_ptr<pf::DispatchQueue> btQueue = pf::DispatchQueue::create("test.quill.pipeline.bluetooth");
    pf::ManualClock clock;
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
    std::shared_ptr<pf::Window> window;
    std::shared_ptr<pf::View> view;
    std::shared_ptr<QuillPersistentStore> store =
        std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults());
    std::shared_ptr<RecordingRejector> rejector = std::make_shared<RecordingRejector>();
    std::vector<std::shared_ptr<ForwardingTouchRecognizer>> touchRecognizers;
    std::vector<std::shared_ptr<RecordingPressRecognizer>> pressRecognizers;
    std::shared_ptr<QuillStylusManager> manager;
};

TEST_F(QuillTouchPipelineTest, ARegisteredViewFeedsTheRejectorOnlyWhileAPenIsConnected) {
    manager->registerView(view);
    // Registering again must not make a second recognizer, or each touch would reach the rejector
    // twice.
    manager->registerView(view);
    ASSERT_EQ(touchRecognizers.size(), 1u) << "a view is registered once";
    EXPECT_EQ(QuillStylusManager::gestureRecognizersOfClass<QuillPenTouchRecognizer>(*view).size(), 1u);
    EXPECT_TRUE(manager->isViewRegistered(view));
    // The window contains the registered view but is not registered itself: registration does not
    // extend to parents.
    EXPECT_FALSE(manager->isViewRegistered(window));
    EXPECT_FALSE(touchRecognizers[0]->isEnabled()) << "no pen yet";
    scribble();
    EXPECT_TRUE(rejector->calls.empty());

    // Rejection is on before the pen connects, so the disconnect further down has a mode to switch
    // off.
    store->setRejectionEnabled(true);
    connect();
    EXPECT_TRUE(touchRecognizers[0]->isEnabled());
    manager->quillStylusPressureUpdate(700);
    EXPECT_EQ(touchRecognizers[0]->pressure, 700u);
    rejector->calls.clear();
    scribble();
    // The last known pressure goes out ahead of every batch, so the rejector has it in hand when
    // the touches arrive.
    EXPECT_EQ(rejector->calls, (std::vector<std::string>{"pressure 700", "began 1", "pressure 700", "moved 1",
                                                         "pressure 700", "ended 1"}));
    rejector->calls.clear();
    manager->touchGestureRecognizerDidDetectTouchesCancelledWithPressure(*touchRecognizers[0], {});
    EXPECT_EQ(rejector->calls, (std::vector<std::string>{"cancelled 0"})) << "a cancel carries no pressure";

    rejector->calls.clear();
    manager->quillStylusDisconnected(nullptr);
    EXPECT_FALSE(touchRecognizers[0]->isEnabled());
    EXPECT_EQ(touchRecognizers[0]->pressure, 0u) << "the lost pen's tip counts as lifted";
    // The order matters to the check: reject mode is switched off before the rejector hears that
    // the pen is gone.
    EXPECT_EQ(rejector->calls, (std::vector<std::string>{"reject off", "disconnected"}));
    rejector->calls.clear();
    manager->setConnectionStatus(QuillConnectionStatusConnected);  // the status alone, recognizer still off
    scribble();
    EXPECT_TRUE(rejector->calls.empty());

    manager->unregisterView(view);
    EXPECT_FALSE(manager->isViewRegistered(view));
    EXPECT_TRUE(QuillStylusManager::gestureRecognizersOfClass<QuillPenTouchRecognizer>(*view).empty());
    // The recognizer is still alive in the fixture's vector, so a value of 10 would show if the
    // manager kept feeding it; it must keep the 0 set at the disconnect.
    manager->quillStylusPressureUpdate(10);
    EXPECT_EQ(touchRecognizers[0]->pressure, 0u) << "an unregistered recognizer is no longer fed";
}

TEST_F(QuillTouchPipelineTest, RejectModeAndSmoothingSettings) {
    manager->registerView(view);
    connect();
    // Drops whatever connecting logged, so that the next checks see only the calls made by
    // setRejectMode.
    rejector->calls.clear();
    manager->setRejectMode(store->rejectionEnabled());
    EXPECT_TRUE(rejector->calls.empty()) << "the persisted value again changes nothing";
    manager->setRejectMode(!store->rejectionEnabled());
    // The expected text is built from the store after the call, so it matches only if the new
    // value was both saved and passed on to the rejector.
    EXPECT_EQ(rejector->calls, (std::vector<std::string>{std::string("reject ") +
                                                         (store->rejectionEnabled() ? "on" : "off")}));

    struct Case {
        float given;
        float stored;
    };
    // Amounts are clamped to 0 to 1: 1.5 is stored as 1 and -0.2 as 0. An explicit 0 must stay 0
    // and not be taken for a missing setting.
    for (const auto& c : {Case{1.5f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.0f, 0.0f}, Case{0.25f, 0.25f}}) {
        manager->setLineSmoothingAmount(c.given);
        EXPECT_EQ(manager->lineSmoothingAmount(), c.stored) << c.given;
    }
    manager->setLineSmoothingEnabled(false);
    EXPECT_FALSE(rejector->smoothing);
    // A negative delay is stored as 0, while 2.5 below is kept as given.
    manager->setSuggestionToEnableGesturesDelay(-3);
    EXPECT_EQ(manager->suggestionToEnableGesturesDelay(), 0.0);
    manager->setSuggestionToEnableGesturesDelay(2.5);
    EXPECT_EQ(manager->suggestionToEnableGesturesDelay(), 2.5);
}

TEST_F(QuillTouchPipelineTest, PressToDisconnectFollowsTheKeyWindowWhileConnected) {
    // A pressure that arrives before any connection must be harmless, with no press recognizer
    // there to receive it.
    manager->quillStylusPressureUpdate(300);
    EXPECT_TRUE(pressRecognizers.empty()) << "made on the first connection";
    connect();
    ASSERT_EQ(pressRecognizers.size(), 1u);
    // A reference into the vector, valid only while no second recognizer is added; the size check
    // after reconnecting confirms that none was.
    const auto& press = pressRecognizers[0];
    EXPECT_EQ(press->view(), window);
    EXPECT_EQ(press->disconnectDelegate.lock(), std::static_pointer_cast<QuillPressToDisconnectGestureRecognizerDelegate>(manager));
    manager->quillStylusPressureUpdate(160);
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillResignActiveNotification);
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidBecomeActiveNotification);
    // The 160 is the pen's own report. Leaving and re-entering the active state each add a 0, so a
    // press under way does not carry on across the change.
    EXPECT_EQ(press->reports, (std::vector<std::uint32_t>{160, 0, 0}));

    auto other = std::make_shared<pf::Window>();
    // Another window becoming key must move the recognizer there and take it off the old window,
    // not leave it on both.
    other->makeKeyAndVisible();
    EXPECT_EQ(press->view(), other);
    EXPECT_TRUE(QuillStylusManager::gestureRecognizersOfClass<QuillPressRecognizer>(*window).empty());

    manager->quillStylusDisconnected(nullptr);
    EXPECT_EQ(press->view(), nullptr);
    // This is the recognizer's general delegate, separate from the disconnectDelegate it was
    // created with.
    EXPECT_EQ(press->delegate(), nullptr);
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillResignActiveNotification);
    // Making a window key would have attached the recognizer while a pen was connected. It also
    // makes this window, not the other one, the place where the recognizer must reappear after the
    // next connect.
    window->makeKeyAndVisible();
    EXPECT_EQ(press->view(), nullptr) << "no longer tracking";

    connect();
    EXPECT_EQ(pressRecognizers.size(), 1u) << "the same recognizer comes back";
    EXPECT_EQ(press->view(), window);
}

}  // namespace
}  // namespace quill
