// The kit's entry point: one manager a process whoever asks for it, and its answers about
// touches the engine has classified.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "NWKestrelManager/NWKestrelManager.h"
#include "NWKestrelManager/NWKestrelRecognizer.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Window.h"

namespace kestrel {
namespace {

// Checks the process's single manager: that each request yields the same object, that questions
// about touches are answered from the classifier, that switches reach the engine, and that pens
// without a radio peripheral are left alone. Tests get the manager through the helper manager(),
// and since it outlives them, what one test leaves in the engine is there for the next. TextLog
// gathers delegate messages under a mutex because they arrive on another queue than the one
// reading them. Deliveries are asynchronous, so settle() has to run before a log is read.
class TextLog final : public NWKestrelDelegate {
public:
    void kestrelManagerDidChangeDebugString(const Manager&, const std::string& text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

const std::shared_ptr<pf::DispatchQueue>& hostQueue() {
    // A static made on first use and kept to the end of the process, as the manager that may have
    // been given it is.
    static const auto queue = pf::DispatchQueue::create("host-main");
    return queue;
}

// Every test here asks with the same environment, but whichever test of the process comes
// first makes the manager: its host queue may be ours or the main queue.
void settle() {
    // The empty block returns once the blocks queued before it have run. The main loop then gets
    // one pass with no waiting, so both possible host queues are covered.
    hostQueue()->sync([] {});
    pf::RunLoop::main().runOnce(std::chrono::milliseconds(0));
}

std::shared_ptr<NWKestrelManager> manager(const std::shared_ptr<NWKestrelDelegate>& delegate = nullptr) {
    return NWKestrelManager::kestrelManagerWithDelegate(
        delegate, {.bluetooth = pf::AirBluetooth::create(""), .mainQueue = hostQueue(), .deviceModel = "iPad2,5"});
}

TEST(NWKestrelManager, OneManagerAProcess) {
    const auto first = std::make_shared<TextLog>();
    const auto second = std::make_shared<TextLog>();
    const auto a = manager(first);
    // The manager exists by now, so this request must still add its delegate to it; the check on
    // the second log depends on that.
    const auto b = manager(second);
    const auto shared = NWKestrelManager::sharedKestrelManager();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, shared);
    EXPECT_EQ(a->connectionManager(), shared->connectionManager());
    EXPECT_EQ(a->buildNumber(), 43u);

    // Both delegates hear the one engine, on the host's queue.
    a->multicastDelegate()->forward(std::function<void(NWKestrelDelegate&)>(
        [](NWKestrelDelegate& d) { d.kestrelManagerDidChangeDebugString(nullptr, "hello"); }));
    settle();
    EXPECT_EQ(first->lines(), std::vector<std::string>{"hello"});
    EXPECT_EQ(second->lines(), std::vector<std::string>{"hello"});
    // The manager outlives the test, so its delegates are taken off again.
    a->removeDelegate(first.get());
    a->removeDelegate(second.get());
}

TEST(NWKestrelManager, AnswersAboutTouches) {
    // The classifier is the process's manager's and keeps what a run leaves: each run starts its
    // clock after the last one's, so that a palm a finger left has expired, and ends its touches,
    // which would otherwise stand in the next run's pen window beside its own.
    static double start = 1000.0;
    // Drives the times read through pf::Clock::uptime() below. The first run starts at 1000
    // seconds, and a later one 60 seconds after the previous run's end.
    pf::ManualClock clock(start);
    const auto kit = manager();
    auto& classifier = kit->connectionManager()->touchClassifier();
    const auto window = std::make_shared<pf::Window>();
    const auto deliver = [&](const std::shared_ptr<pf::Touch>& touch) {
        classifier.processTouches({touch}, pf::Event(pf::EventType::Touches, pf::EventSubtype::None,
                                                     pf::Clock::uptime(), {touch}));
    };
    std::vector<std::shared_ptr<pf::Touch>> begun;
    // Touches made here are delivered at once and kept in begun, so that the ending can close each
    // of them.
    const auto touchAt = [&](double x, double y) {
        auto touch = std::make_shared<pf::Touch>(window, pf::Point{x, y}, pf::Clock::uptime());
        touch->setMajorRadius(10);
        deliver(touch);
        begun.push_back(touch);
        return touch;
    };
    // Each step of the clock is followed by settle, so work queued for the host runs before the
    // next touch or check.
    const auto advance = [&](double seconds) {
        clock.advance(seconds);
        settle();
    };
    // Does its work in the destructor, so a failed ASSERT that leaves the test early still ends
    // the touches. It must be declared after everything its function uses: locals are destroyed in
    // reverse order, so those are still alive when it runs.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } const ending{[&] {
        for (const auto& touch : begun) {
            touch->update(pf::TouchPhase::Ended, touch->locationInView(nullptr), pf::Clock::uptime());
            deliver(touch);
        }
        // Goes one second past the delay, so work waiting for it falls due while the manual clock
        // is still in place.
        advance(NWKestrelTouchClassifier::kGestureReenableDelay + 1);
        start = pf::Clock::uptime() + 60;
    }};

    const auto pen = NWKestrelPen::kestrelPenForService(nullptr);
    // The type given to the pen is the one typeForTouch must report for its touch in the table
    // below.
    pen->setType(3);
    pen->setPreTipDownWindowDuration(45);
    // The tip goes down 0.01 seconds before the touch that must be taken for the pen's. The touch
    // at 900, 900 comes 0.075 seconds after the tip and must be classified as a finger.
    classifier.processTipState(1, pen);
    advance(0.01);
    const auto penTouch = touchAt(100, 100);
    advance(0.065);
    const auto finger = touchAt(900, 900);
    advance(0.105);
    // Made without touchAt, so the classifier never receives it. The answers must be the same as
    // for a null touch: unknown, no pressure and no event.
    const auto stranger = std::make_shared<pf::Touch>(window, pf::Point{5, 5}, pf::Clock::uptime());

    struct Case {
        const char* name;
        std::shared_ptr<pf::Touch> touch;
        int type;
        bool isPen;
        float pressure;
        bool hasEvent;
    } cases[] = {
        {"pen", penTouch, 3, true, 0.05f, true},
        {"finger", finger, NWTouchType::finger, false, 0, true},
        {"never seen", stranger, NWTouchType::unknown, false, 0, false},
        {"none", nullptr, NWTouchType::unknown, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kit->typeForTouch(c.touch), c.type);
        EXPECT_EQ(kit->touchIsPen(c.touch), c.isPen);
        EXPECT_FLOAT_EQ(kit->pressureForTouch(c.touch), c.pressure);
        const auto event = kit->kestrelEventForTouch(c.touch);
        ASSERT_EQ(event != nullptr, c.hasEvent);
        if (event) {
            // The touches were delivered once and have neither moved nor ended, so their event is
            // still the one for a new touch.
            EXPECT_EQ(event->type(), NWKestrelEventType::newTouch);
            EXPECT_FLOAT_EQ(event->pressure(), c.pressure);
            EXPECT_EQ(event->isPen(), c.isPen);
        }
    }
    kit->setPressureResponse(1, pen);
    EXPECT_EQ(pen->pressureResponse(), 1);
    // Lifts the tip before the touches end, so the shared classifier is not left with this pen's
    // tip down.
    classifier.processTipState(0, pen);
}

// Each switch set on the manager changes the engine both ways (from its start value and back).
TEST(NWKestrelManager, SwitchesReachTheEngine) {
    const auto kit = manager();
    const auto engine = kit->connectionManager();
    const auto view = std::make_shared<pf::View>(pf::Rect{0, 0, 320, 480});
    // Registration is seen through the view: a registered one carries an NWKestrelRecognizer,
    // looked for by type among its recognizers.
    const auto classified = [&] {
        const auto& recognizers = view->gestureRecognizers();
        return std::any_of(recognizers.begin(), recognizers.end(), [](const auto& r) {
            return std::dynamic_pointer_cast<NWKestrelRecognizer>(r) != nullptr;
        });
    };
    // Each row pairs a setter on the manager with a reading of what it changes elsewhere, so a
    // manager that merely remembered the value would fail.
    struct Case {
        const char* name;
        std::function<void(bool)> set;
        std::function<bool()> engineState;
    } cases[] = {
        {"background mode", [&](bool v) { kit->shouldEnableBackgroundBluetoothMode(v); },
         [&] { return engine->isBackgroundRunningEnabled(); }},
        {"pairing", [&](bool v) { kit->setInitiatePairing(v); }, [&] { return engine->initiatePairing(); }},
        {"connect prompt", [&](bool v) { kit->setShowConnectionPromptForNewPens(v); },
         [&] { return engine->showConnectionPromptForNewPens(); }},
        {"auto-connect any pen", [&](bool v) { kit->setAutoConnectToAnyNWPeripheral(v); },
         [&] { return engine->autoconnectToAnyNWPeripheral(); }},
        {"pen bridge", [&](bool v) { kit->enablePenInputOverNetwork(v); },
         [&] { return engine->netServer() && engine->netServer()->isRunning(); }},
        {"registered view", [&](bool v) { v ? kit->registerView(view) : kit->deregisterView(view); }, classified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value is read, not assumed, because the manager is shared between tests. A
        // switch found on goes off and on again, which also leaves the engine as it was. Nothing
        // waits between setting and checking, so a setter must have taken effect when it returns.
        const bool start = c.engineState();
        c.set(!start);
        EXPECT_EQ(c.engineState(), !start);
        c.set(start);
        EXPECT_EQ(c.engineState(), start);
    }
}

TEST(NWKestrelManager, UniqueIdentifierOnlyWhileConnected) {
    const auto record = NWPeripheral::peripheralForPeripheral(
        nullptr, NWPeripheral::Environment{.engineQueue = pf::DispatchQueue::create("facade"), .deviceModel = "iPad2,5"});
    // Gives the record an identifier, which the next line confirms. The empty answer from the
    // manager is then due to the missing connection, not to missing data.
    record->updateWithValue(pf::BluetoothUuid("2A23"), pf::Data{1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(record->uniqueIdentifier().has_value());
    EXPECT_EQ(NWKestrelManager::uniqueIdentifierForPeripheral(*record), std::nullopt);
}

} // namespace
} // namespace kestrel

namespace kestrel {
namespace {

// The bridge's pen has no radio peripheral: the facade neither connects nor disconnects it.
// A pen the engine made on the radio is connected on the engine queue.
TEST(NWKestrelManager, OnlyPensOnTheRadioAreConnectedOrDisconnected) {
    const auto kit = manager();
    const auto engine = kit->connectionManager();
    const auto bridged =
        NWPeripheral::peripheralForPeripheral(nullptr, {.engineQueue = engine->queue(), .deviceModel = "iPad2,5"});
    const auto pen = NWKestrelPen::kestrelPenForService(nullptr);
    pen->setPeripheral(bridged);
    // With autoconnect on, a disconnect that did reach the record would be expected to show in
    // autoconnectTemporarilyDisabled below.
    bridged->setAutoconnectEnabled(true);

    kit->connectKestrelPen(pen);
    // Waits for whatever the call queued on the engine. If that work queued more in turn, it runs
    // before the second block, which reads the record's state on the engine's own queue.
    engine->queue()->sync([] {});
    engine->queue()->sync([&] { EXPECT_FALSE(bridged->isBeingConnected()); });
    kit->disconnectKestrelPen(pen);
    engine->queue()->sync([] {});
    engine->queue()->sync([&] { EXPECT_FALSE(bridged->autoconnectTemporarilyDisabled()); });
    // A null pen must be accepted by both calls; returning normally is the whole check.
    kit->connectKestrelPen(nullptr);
    kit->disconnectKestrelPen(nullptr);
}

} // namespace
} // namespace kestrel
