// Touch classification as scenarios under the manual clock: fingers and palms by proximity
// and by palm rectangles, the finger time-out, armed windows around a pen's tip-down with one
// or two touches, the follow-up check, tip-ups, gesture re-enabling and the pen's direction.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NWKestrelManager/NWKestrelTouchClassifier.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Window.h"

namespace kestrel {
namespace {

constexpr int kPenType = 3;

class TouchTypeRecorder final : public NWKestrelDelegate {
public:
    void kestrelManagerDidChangeTouchTypeForPen(const Manager&, const Event& event, const Pen& pen) override {
        record(event, std::string("type ") + std::to_string(event->touchType()) + (pen ? " pen" : " no pen"));
    }
    void kestrelManagerDidDetectTipDownForPen(const Manager&, const Event& event, const Pen&) override {
        record(event, "tip down");
    }
    void kestrelManagerDidDetectTipUpForPen(const Manager&, const Event& event, const Pen&) override {
        record(event, "tip up");
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    void record(const Event&, std::string text) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(text));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

class HostRecorder final : public NWTouchClassifierHost {
public:
    std::vector<std::shared_ptr<NWKestrelPen>> pens;
    int gesturesDisabled = 0;
    int gestureChecks = 0;
    int tipUpsSent = 0;

    std::vector<std::shared_ptr<NWKestrelPen>> activePens() const override { return pens; }
    void setEnableAppGesturesForAllViews(bool enable) override {
        if (!enable) ++gesturesDisabled;
    }
    void checkAndEnableAppGesturesForAllViews() override { ++gestureChecks; }
    void sendTipUpMessageToPen(const std::shared_ptr<NWKestrelPen>&) override { ++tipUpsSent; }
};

// The host's calls happen on the classifier's main queue, which the test drains.
class TouchScene {
public:
    explicit TouchScene(int systemMajorVersion = 8) {
        pen_->setType(kPenType);
        pen_->setPreTipDownWindowDuration(45);
        host_->pens = {pen_};
        fanOut_->addDelegate(recorder_, receiver_);
        classifier_ = NWKestrelTouchClassifier::create({.delegate = fanOut_,
                                                        .kestrelManager = {},
                                                        .host = host_,
                                                        .mainQueue = main_,
                                                        .systemMajorVersion = systemMajorVersion});
    }

    // Whatever is still scheduled runs while the manual clock is in place.
    ~TouchScene() { advance(NWKestrelTouchClassifier::kGestureReenableDelay + 1); }

    std::shared_ptr<pf::Touch> touch(double x, double y, double radius = 10) {
        auto t = std::make_shared<pf::Touch>(window_, pf::Point{x, y}, pf::Clock::uptime());
        t->setMajorRadius(radius);
        return t;
    }
    void process(const pf::TouchSet& touches) {
        classifier_->processTouches(touches, pf::Event(pf::EventType::Touches, pf::EventSubtype::None,
                                                       pf::Clock::uptime(), touches));
    }
    std::shared_ptr<pf::Touch> begin(double x, double y, double radius = 10) {
        auto t = touch(x, y, radius);
        process({t});
        return t;
    }
    void end(const std::shared_ptr<pf::Touch>& t, pf::TouchPhase phase = pf::TouchPhase::Ended) {
        t->update(phase, t->locationInView(nullptr), pf::Clock::uptime());
        process({t});
        drain();
    }
    void advance(double seconds) {
        clock_.advance(seconds);
        drain();
    }
    void drain() { main_->sync([] {}); }
    int typeOf(const std::shared_ptr<pf::Touch>& t) const { return classifier_->penTypeForTouch(t); }
    std::vector<std::string> messages() {
        receiver_->sync([] {});
        return recorder_->messages();
    }

    NWKestrelTouchClassifier& classifier() { return *classifier_; }
    NWKestrelPen& pen() { return *pen_; }
    const std::shared_ptr<NWKestrelPen>& penPointer() { return pen_; }
    HostRecorder& host() { return *host_; }

private:
    pf::ManualClock clock_;
    std::shared_ptr<pf::DispatchQueue> main_ = pf::DispatchQueue::create("touch-main");
    std::shared_ptr<pf::DispatchQueue> receiver_ = pf::DispatchQueue::create("touch-delegate");
    std::shared_ptr<NWKestrelMulticastDelegate> fanOut_ = std::make_shared<NWKestrelMulticastDelegate>();
    std::shared_ptr<TouchTypeRecorder> recorder_ = std::make_shared<TouchTypeRecorder>();
    std::shared_ptr<HostRecorder> host_ = std::make_shared<HostRecorder>();
    std::shared_ptr<pf::Window> window_ = std::make_shared<pf::Window>();
    std::shared_ptr<NWKestrelPen> pen_ = NWKestrelPen::kestrelPenForService(nullptr);
    std::shared_ptr<NWKestrelTouchClassifier> classifier_;
};

TEST(NWKestrelTouchClassifier, LoneTouchBecomesFingerAfterTheDelay) {
    struct Case {
        int systemMajorVersion;
        double delay;
    } cases[] = {{8, 0.105}, {6, 0.105}, {5, 0.085}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemMajorVersion);
        TouchScene scene(c.systemMajorVersion);
        const auto t = scene.begin(100, 100);
        EXPECT_EQ(scene.typeOf(t), NWTouchType::unknown);
        scene.advance(c.delay - 0.002);
        EXPECT_EQ(scene.typeOf(t), NWTouchType::unknown);
        scene.advance(0.003);
        EXPECT_EQ(scene.typeOf(t), NWTouchType::finger);
        EXPECT_TRUE(scene.messages().empty());
    }
}

TEST(NWKestrelTouchClassifier, PalmsByProximityRectangleAndSize) {
    struct Case {
        const char* name;
        double x;
        double wait;       // after the first touch ended (negative: the first touch stays down)
        double radius;
        int type;
        std::size_t palmsLeft;
    } cases[] = {
        {"near a live finger", 199, -1, 10, NWTouchType::finger, 0},
        {"far from a live finger", 201, -1, 10, NWTouchType::unknown, 0},
        {"inside a live palm rectangle", 190, 0.29, 10, NWTouchType::finger, 1},
        {"outside the palm rectangle", 201, 0.29, 10, NWTouchType::unknown, 1},
        {"palm rectangle expired", 190, 0.31, 10, NWTouchType::unknown, 0},
        {"large contact", 600, -1, 30, NWTouchType::finger, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TouchScene scene;
        const auto first = scene.begin(100, 100);
        scene.advance(0.105);  // a finger now
        if (c.wait >= 0) {
            scene.end(first);
            scene.advance(c.wait);
        }
        const auto t = scene.begin(c.x, 100, c.radius);
        EXPECT_EQ(scene.typeOf(t), c.type);
        EXPECT_EQ(scene.classifier().palmArmedRectangleCount(), c.palmsLeft);
    }
}

TEST(NWKestrelTouchClassifier, SizeTestsNeedSystemEight) {
    TouchScene scene(7);
    const auto t = scene.begin(100, 100, 90);
    EXPECT_EQ(scene.typeOf(t), NWTouchType::unknown);
    EXPECT_EQ(scene.host().gesturesDisabled, 0);
    TouchScene eight;
    eight.begin(100, 100, 90);
    EXPECT_EQ(eight.host().gesturesDisabled, 1);
}

// The pre-tip-down window is 45 ms: a touch that began just inside it is the pen's, one just
// outside stays unclassified and ends as a finger.
TEST(NWKestrelTouchClassifier, TipDownMatchesTouchesInsideThePreWindow) {
    struct Case {
        double before;
        int type;
        std::vector<std::string> messages;
    } cases[] = {
        {0.044, kPenType, {"type 3 pen", "tip down"}},
        {0.046, NWTouchType::unknown, {"tip down"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        TouchScene scene;
        const auto t = scene.begin(100, 100);
        scene.advance(c.before);
        scene.classifier().processTipState(1, scene.penPointer());
        EXPECT_EQ(scene.typeOf(t), c.type);
        EXPECT_EQ(scene.classifier().touchesRequireDelayedEvaluation(), c.type == kPenType);
        EXPECT_EQ(scene.messages(), c.messages);
        EXPECT_EQ(scene.classifier().armedRectangleCount(), 1u);
        if (c.type == kPenType) {
            EXPECT_EQ(scene.classifier().kestrelEventForTouch(t)->pen().get(), &scene.pen());
            EXPECT_TRUE(scene.pen().tipIsDownInRegisteredView());
        }
        // A pen on the view asks the host to hold its own gestures.
        EXPECT_EQ(scene.host().gesturesDisabled, c.type == kPenType ? 1 : 0);
    }
}

TEST(NWKestrelTouchClassifier, SecondTipDownChangesNothing) {
    TouchScene scene;
    scene.classifier().processTipState(1, scene.penPointer());
    scene.advance(0.01);
    scene.classifier().processTipState(1, scene.penPointer());
    EXPECT_EQ(scene.classifier().armedRectangleCount(), 1u);
    EXPECT_EQ(scene.messages(), std::vector<std::string>{"tip down"});
}

// The nearer of two new touches to where the pen is heading ends as the pen's, the other as
// a finger, whether the touches or the tip-down come first.
TEST(NWKestrelTouchClassifier, NearerOfTwoTouchesWins) {
    for (const bool touchesFirst : {true, false}) {
        SCOPED_TRACE(touchesFirst ? "touches first" : "tip-down first");
        TouchScene scene;
        scene.pen().setLastWindowLocation({300, 300});
        if (!touchesFirst) {
            scene.classifier().processTipState(1, scene.penPointer());
            scene.advance(0.01);
        }
        const auto far = scene.touch(100, 100);
        const auto near = scene.touch(280, 310);
        scene.process({far, near});
        if (touchesFirst) {
            scene.advance(0.01);
            scene.classifier().processTipState(1, scene.penPointer());
            EXPECT_EQ(scene.typeOf(near), kPenType);  // at once
        }
        EXPECT_TRUE(scene.classifier().touchesRequireDelayedEvaluation());
        scene.advance(0.11);
        EXPECT_FALSE(scene.classifier().touchesRequireDelayedEvaluation());
        EXPECT_EQ(scene.typeOf(near), kPenType);
        EXPECT_EQ(scene.typeOf(far), NWTouchType::finger);
        EXPECT_EQ(scene.classifier().armedRectangleCount(), 0u);
        EXPECT_EQ(scene.classifier().kestrelEventForTouch(near)->pen().get(), &scene.pen());
    }
}

// Tip states come from the engine queue while the main thread moves the touches. The engine
// side matches by where each touch was last delivered and never reads the touch itself, which
// the main thread is changing: nothing orders the moves below before the engine's frames, so
// ThreadSanitizer reports any such read.
TEST(NWKestrelTouchClassifier, TipDownsMatchWhereTouchesWereLastDelivered) {
    {
        SCOPED_TRACE("tip states while the touch moves");
        TouchScene scene;
        const auto t = scene.begin(100, 100);
        constexpr int kRounds = 50;
        std::latch start(2);
        std::thread engine([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                scene.classifier().processTipState(1, scene.penPointer());
                scene.classifier().processTipState(0, scene.penPointer());
            }
        });
        start.arrive_and_wait();
        // The input driver moves the touch; the classifier hears of it later.
        for (int i = 0; i < kRounds; ++i) t->update(pf::TouchPhase::Moved, {100.0 + i, 100}, pf::Clock::uptime());
        engine.join();
        scene.process({t});
        EXPECT_EQ(scene.typeOf(t), NWTouchType::unknown);
        scene.classifier().processTipState(1, scene.penPointer());
        EXPECT_EQ(scene.typeOf(t), kPenType);
    }
    {
        SCOPED_TRACE("touches moved before the tip-down");
        TouchScene scene;
        scene.pen().setLastWindowLocation({300, 300});
        const auto first = scene.touch(100, 100);
        const auto second = scene.touch(280, 310);
        scene.process({first, second});
        first->update(pf::TouchPhase::Moved, {301, 299}, pf::Clock::uptime());
        second->update(pf::TouchPhase::Moved, {900, 900}, pf::Clock::uptime());
        scene.process({first, second});
        scene.advance(0.01);
        scene.classifier().processTipState(1, scene.penPointer());
        EXPECT_EQ(scene.typeOf(first), kPenType);
        EXPECT_EQ(scene.typeOf(second), NWTouchType::unknown);
    }
}

// One new touch in an armed window: the pen's when the pen has no direction yet or the touch
// lies on the pen's side; otherwise the evaluation settles it.
TEST(NWKestrelTouchClassifier, OneTouchInAnArmedWindow) {
    struct Case {
        const char* name;
        NWPenPoint direction;
        double x;
        int typeAtOnce;
    } cases[] = {
        {"no direction yet", {0, 0}, 500, kPenType},
        {"on the pen's side", {10, 0}, 320, kPenType},
        {"on the palm's side", {10, 0}, 280, NWTouchType::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TouchScene scene;
        scene.pen().setLastWindowLocation({300, 300});
        scene.pen().setPenDirectionVector(c.direction);
        scene.classifier().processTipState(1, scene.penPointer());
        scene.advance(0.01);
        const auto t = scene.begin(c.x, 300);
        EXPECT_EQ(scene.typeOf(t), c.typeAtOnce);
        scene.advance(0.065);
        EXPECT_EQ(scene.typeOf(t), kPenType);
    }
}

// 110 ms after a tip-down, a lone touch already taken for a finger that began in the window
// becomes the pen's; not when two touches are down.
TEST(NWKestrelTouchClassifier, FollowUpRetypesALoneFinger) {
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "two touches" : "one touch");
        TouchScene scene;
        scene.pen().setPreTipDownWindowDuration(200);
        const auto t = scene.begin(100, 100);
        if (second) scene.begin(900, 900);
        scene.advance(0.105);
        ASSERT_EQ(scene.typeOf(t), NWTouchType::finger);
        scene.advance(0.05);
        scene.classifier().processTipState(1, scene.penPointer());
        scene.advance(0.11);
        EXPECT_EQ(scene.typeOf(t), second ? NWTouchType::finger : kPenType);
        EXPECT_EQ(scene.classifier().armedRectangleCount(), second ? 1u : 0u);
    }
}

// The pen's link drops between its tip-down and the follow-up: the finger is not tied to it.
TEST(NWKestrelTouchClassifier, FollowUpLeavesTheFingerOfAPenThatDisconnected) {
    TouchScene scene;
    scene.pen().setPreTipDownWindowDuration(200);
    const auto t = scene.begin(100, 100);
    scene.advance(0.155);
    ASSERT_EQ(scene.typeOf(t), NWTouchType::finger);
    scene.classifier().processTipState(1, scene.penPointer());
    scene.host().pens.clear();
    scene.classifier().forgetPen(scene.penPointer());
    scene.advance(0.11);
    EXPECT_EQ(scene.typeOf(t), NWTouchType::finger);
    EXPECT_EQ(scene.messages(), std::vector<std::string>{"tip down"});
}

TEST(NWKestrelTouchClassifier, TipUpReturnsPenTouchesToUnknown) {
    TouchScene scene;
    scene.classifier().processTipState(1, scene.penPointer());
    scene.advance(0.01);
    const auto t = scene.begin(100, 100);
    ASSERT_EQ(scene.typeOf(t), kPenType);
    scene.advance(0.065);
    scene.classifier().processTipState(0, scene.penPointer());
    EXPECT_EQ(scene.typeOf(t), NWTouchType::unknown);
    EXPECT_FALSE(scene.pen().tipIsDown());
    EXPECT_EQ(scene.classifier().armedRectangleCount(), 0u);
    const auto messages = scene.messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "tip up");
    EXPECT_EQ(messages.back(), "type 0 no pen");
}

// A pen touch that ends tells the pen its tip is up, unless an evaluation is still pending.
TEST(NWKestrelTouchClassifier, EndedPenTouchSendsTipUpWithoutPendingEvaluation) {
    for (const bool pending : {true, false}) {
        SCOPED_TRACE(pending ? "evaluation pending" : "settled");
        TouchScene scene;
        scene.classifier().processTipState(1, scene.penPointer());
        scene.advance(0.01);
        const auto t = scene.begin(100, 100);
        if (!pending) scene.advance(0.065);
        scene.end(t);
        EXPECT_EQ(scene.host().tipUpsSent, pending ? 0 : 1);
        EXPECT_FALSE(scene.pen().tipIsDown());
        EXPECT_EQ(scene.classifier().kestrelEventForTouch(t), nullptr);
        EXPECT_EQ(scene.host().gestureChecks, 1);  // the last touch is gone
    }
}

TEST(NWKestrelTouchClassifier, CancellingEveryTouchRechecksGesturesAfterFourSeconds) {
    TouchScene scene;
    const auto a = scene.begin(100, 100);
    const auto b = scene.begin(700, 700);
    a->update(pf::TouchPhase::Cancelled, {100, 100}, pf::Clock::uptime());
    b->update(pf::TouchPhase::Cancelled, {700, 700}, pf::Clock::uptime());
    scene.process({a, b});
    EXPECT_EQ(scene.classifier().palmArmedRectangleCount(), 2u);
    EXPECT_GE(scene.host().gesturesDisabled, 1);
    scene.advance(3.99);
    EXPECT_EQ(scene.host().gestureChecks, 0);
    scene.advance(0.01);
    EXPECT_GE(scene.host().gestureChecks, 1);
}

// A pen stroke of at least 0.15 s points the pen away from the nearest finger (the palm);
// a shorter one leaves the direction alone.
TEST(NWKestrelTouchClassifier, StrokeDurationGatesTheDirectionUpdate) {
    struct Case {
        double stroke;
        NWPenPoint direction;
    } cases[] = {{0.14, {0, 0}}, {0.16, {200, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stroke);
        TouchScene scene;
        const auto palm = scene.begin(100, 300);
        scene.advance(0.105);
        scene.classifier().processTipState(1, scene.penPointer());
        scene.advance(0.01);
        const auto t = scene.begin(300, 300);
        scene.advance(0.065);
        ASSERT_EQ(scene.typeOf(t), kPenType);
        scene.advance(c.stroke - 0.065);
        scene.end(t);
        EXPECT_EQ(scene.pen().penDirectionVector(), c.direction);
        EXPECT_EQ(scene.typeOf(palm), NWTouchType::finger);
    }
}

TEST(NWKestrelTouchClassifier, Distances) {
    EXPECT_FLOAT_EQ(NWKestrelTouchClassifier::distanceBetween({5, 5}, {5, 5}), 0.0001f);
    EXPECT_FLOAT_EQ(NWKestrelTouchClassifier::distanceBetween({0, 0}, {3, 4}), 5.0f);
    EXPECT_FLOAT_EQ(NWKestrelTouchClassifier::squaredDistanceBetween({0, 0}, {3, 4}), 25.0f);
}

} // namespace
} // namespace kestrel
