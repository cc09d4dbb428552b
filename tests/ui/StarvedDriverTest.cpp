// A script played by a process the machine starves: after every wait the main thread stalls
// for seconds before the next event goes out. Gestures must come out as the script wrote them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Touch.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

constexpr TimeInterval kStall = 2.0;

// The clock moves on in another thread, so nothing on the main loop runs during the stall.
InputDriver::Clockwork starved(ManualClock& clock) {
    return [&clock](TimeInterval seconds) {
        clock.advance(seconds);
        std::thread([&clock] { clock.advance(kStall); }).join();
    };
}

class Pad : public View {
public:
    using View::View;
    std::string log;
    void touchesBegan(const TouchSet&, const Event& event) override { log += stamp("began", event); }
    void touchesEnded(const TouchSet&, const Event& event) override { log += stamp("ended", event); }

private:
    static std::string stamp(const char* phase, const Event& event) {
        return std::string(phase) + "@" + std::to_string(int(std::lround((event.timestamp() - 1000) * 1000))) + " ";
    }
};

class StarvedDriver : public UiTest {
protected:
    StarvedDriver() { window->addSubview(pad); }
    std::shared_ptr<Pad> pad = std::make_shared<Pad>(Rect{0, 0, 375, 667});
    InputDriver slow{starved(clock)};
};

std::shared_ptr<GestureRecognizer> tapRecognizer(std::size_t taps) {
    auto r = std::make_shared<TapGestureRecognizer>();
    r->setNumberOfTapsRequired(taps);
    return r;
}

std::shared_ptr<GestureRecognizer> longPressRecognizer() {
    auto r = std::make_shared<LongPressGestureRecognizer>();
    r->setMinimumPressDuration(0.5);
    return r;
}

TEST_F(StarvedDriver, GesturesKeepTheirOwnTimeline) {
    const Point c{187, 333};
    struct Case {
        const char* what;
        std::function<std::shared_ptr<GestureRecognizer>()> make;
        std::function<void(InputDriver&)> script;
        bool recognized;
    };
    const Case cases[] = {
        {"a tap", [] { return tapRecognizer(1); }, [&](InputDriver& d) { d.tap(c); }, true},
        {"a double tap", [] { return tapRecognizer(2); }, [&](InputDriver& d) { d.tap(c, 2); }, true},
        {"a tap is no long press", longPressRecognizer, [&](InputDriver& d) { d.tap(c); }, false},
        {"a long press", longPressRecognizer, [&](InputDriver& d) { d.longPress(c, 0.6); }, true},
        {"a long press is no tap", [] { return tapRecognizer(1); }, [&](InputDriver& d) { d.longPress(c, 1.0); }, false},
        {"two taps a second apart are no double tap",
         [] { return tapRecognizer(2); },
         [&](InputDriver& d) {
             d.tap(c);
             d.wait(1.0);
             d.tap(c);
         },
         false},
    };
    for (const auto& test : cases) {
        auto recognizer = test.make();
        bool seen = false;
        recognizer->addAction([&](GestureRecognizer& r) {
            seen |= r.state() == GestureRecognizerState::Ended || r.state() == GestureRecognizerState::Began;
        });
        pad->addGestureRecognizer(recognizer);
        test.script(slow);
        driver.wait(1);  // pending timers run out
        EXPECT_EQ(seen, test.recognized) << test.what;
        pad->removeGestureRecognizer(recognizer);
    }
}

TEST_F(StarvedDriver, EventsAreStampedFromTheGestureOrOnDelivery) {
    slow.tap({100, 100}, 2);
    // 50 ms down, 100 ms apart, whatever the stalls.
    EXPECT_EQ(pad->log, "began@0 ended@50 began@150 ended@200 ") << "a scripted double tap";

    // A finger put down and lifted one event at a time is stamped when it comes.
    pad->log.clear();
    const TimeInterval start = clock.uptime();
    slow.down({{100, 100}});
    slow.wait(0.05);
    slow.up();
    const auto at = [&](TimeInterval t) { return std::to_string(int(std::lround((t - 1000) * 1000))); };
    EXPECT_EQ(pad->log, "began@" + at(start) + " ended@" + at(start + 0.05 + kStall) + " ");
}

} // namespace
} // namespace pf::test
