// The pen locator headless: its timers under a manual clock, the ring per pen and its size by
// signal strength, against pens whose radios answer strength readings the test sets. Readings
// are asked for on the engine queue; the test publishes what the engine would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "NWKestrelManager/NWLocatorViewController.h"
#include "NWKestrelManager/NWRadarBackgroundView.h"
#include "NWKestrelManager/NWRadarPingView.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/kestrel/FakePenRadio.h"

namespace kestrel {
namespace {

using Radio = test::FakePenRadio;

struct LocatedPen {
    std::shared_ptr<Radio> radio = std::make_shared<Radio>();
    std::shared_ptr<NWPeripheral> pen;

    explicit LocatedPen(const std::shared_ptr<pf::DispatchQueue>& queue, int strength) {
        radio->strength = strength;
        pen = NWPeripheral::peripheralForPeripheral(radio, {.engineQueue = queue, .deviceModel = "iPad2,5"});
        pen->setIsLocatable(true);
        pen->publishSnapshot();
    }
};

class NWLocatorViewControllerTest : public ::testing::Test {
protected:
    pf::ManualClock clock;
    std::shared_ptr<pf::DispatchQueue> queue = pf::DispatchQueue::create("locator.engine");

    // Readings asked for so far, once the engine queue has run the requests.
    int readsOf(const LocatedPen& pen) const {
        queue->sync([] {});
        return pen.radio->reads;
    }
    std::shared_ptr<NWLocatorViewController> locator = std::make_shared<NWLocatorViewController>();

    std::vector<std::shared_ptr<NWRadarPingView>> rings() const {
        std::vector<std::shared_ptr<NWRadarPingView>> out;
        for (const auto& v : locator->view()->subviews())
            if (auto ring = std::dynamic_pointer_cast<NWRadarPingView>(v)) out.push_back(ring);
        return out;
    }
};

TEST_F(NWLocatorViewControllerTest, RingDiameterByStrength) {
    struct Case {
        float rssi;
        double share;
    };
    const Case cases[] = {
        {-30, 0.065},      // stronger than nearest
        {-45, 0.065},      // nearest
        {-72.5, 0.125},    // half way: (1 - 0.5)^3
        {-89, 0.512},      // (1 - 11/55)^3
        {-100, 1.0},       // farthest
        {-120, 1.0},       // weaker than farthest: still the full width
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rssi);
        EXPECT_NEAR(NWLocatorViewController::ringDiameterForRSSI(c.rssi), c.share, 1e-6);
    }
}

TEST_F(NWLocatorViewControllerTest, EachPenPingsFromItsOwnAverageAndOnlyOnceMeasured) {
    LocatedPen near(queue, -45);
    LocatedPen far(queue, -100);
    LocatedPen unmeasured(queue, -45);
    unmeasured.radio->connected = false;  // never read: no strength to show
    unmeasured.pen->publishSnapshot();
    locator->setPeripherals({near.pen, far.pen, unmeasured.pen});
    locator->viewDidAppear(false);
    ASSERT_TRUE(locator->started());
    EXPECT_TRUE(rings().empty());  // the first ping comes before any reading
    EXPECT_EQ(readsOf(near), 1);

    clock.advance(2.05);  // a ping at 2 s and ten strength updates (every 0.2 s as a float)
    EXPECT_EQ(readsOf(near), 11);
    EXPECT_EQ(readsOf(unmeasured), 0);
    const auto pinged = rings();
    ASSERT_EQ(pinged.size(), 2u);
    EXPECT_EQ(pinged[0]->color(), (pf::Color{0, 1, 0, 1}));
    EXPECT_EQ(pinged[1]->color(), (pf::Color{1, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(pinged[0]->frame().size.width, 0.065 * 400);
    EXPECT_DOUBLE_EQ(pinged[1]->frame().size.width, 400);
    EXPECT_DOUBLE_EQ(pinged[0]->frame().origin.x, 200 - 0.065 * 400 / 2);

    // Rings fade and go after the growth's share and the fade: 0.36 s + 1 s.
    clock.advance(1.25);
    EXPECT_EQ(rings().size(), 2u);
    clock.advance(0.1);
    EXPECT_TRUE(rings().empty());
}

TEST_F(NWLocatorViewControllerTest, APingRingIsDrawnInItsPensColourWithinItsFrame) {
    LocatedPen far(queue, -100);
    locator->setPeripheral(far.pen);
    locator->viewDidAppear(false);
    clock.advance(2.05);
    const auto pinged = rings();
    ASSERT_EQ(pinged.size(), 1u);
    pinged[0]->displayIfNeeded();
    const NWRadarCircles& drawn = pinged[0]->lastDrawing();
    const pf::Color green{0, 1, 0, 1};
    EXPECT_EQ(drawn.stroke, green);
    EXPECT_EQ(drawn.fill, (pf::Color{1, 1, 1, 0.05}));
    EXPECT_EQ(drawn.lineWidth, 14);
    // The full-width ring: its 14-point line stays inside the 400-point square.
    EXPECT_EQ(drawn.circles, (std::vector<NWRadarCircle>{{{200, 200}, 193}}));
    EXPECT_EQ(pinged[0]->layer().shadowColor, green);
}

TEST(NWRadarBackgroundView, RingsAndCaptionAsDrawn) {
    const auto face = std::make_shared<NWRadarBackgroundView>(pf::Rect{0, 0, 400, 400});
    face->setNeedsDisplay();
    face->displayIfNeeded();
    const NWRadarBackgroundDrawing& drawn = face->lastDrawing();
    EXPECT_EQ(drawn.caption, "Approximate Range");
    EXPECT_EQ(drawn.captionColor, pf::Color::white(1));
    EXPECT_EQ(drawn.rings.stroke, (pf::Color{0, 1, 0, 0.2}));
    EXPECT_EQ(drawn.rings.fill.alpha, 0);
    EXPECT_EQ(drawn.rings.lineWidth, 2);
    const double radii[] = {60, 140, 220};
    ASSERT_EQ(drawn.rings.circles.size(), std::size(radii));
    for (std::size_t i = 0; i < std::size(radii); ++i) {
        EXPECT_EQ(drawn.rings.circles[i].centre, (pf::Point{200, 200}));
        EXPECT_NEAR(drawn.rings.circles[i].radius, radii[i], 1e-9);
    }

    struct Case {
        std::string label;
        pf::Rect frame;  // centred, its foot 2.5% of the height above the bottom
    };
    const Case cases[] = {
        {"Approximate Range", {200 - 51, 400 - 14.4 - 10, 102, 14.4}},  // 17 glyphs of 6 points, one line
        {std::string(40, 'x'), {100, 400 - 28.8 - 10, 200, 28.8}},     // wider than the half height: two lines
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        face->setLabel(c.label);
        face->setNeedsDisplay();
        face->displayIfNeeded();
        const pf::Rect got = face->lastDrawing().captionFrame;
        EXPECT_NEAR(got.origin.x, c.frame.origin.x, 1e-9);
        EXPECT_NEAR(got.origin.y, c.frame.origin.y, 1e-9);
        EXPECT_NEAR(got.size.width, c.frame.size.width, 1e-9);
        EXPECT_NEAR(got.size.height, c.frame.size.height, 1e-9);
    }
}

TEST_F(NWLocatorViewControllerTest, AppearingTwiceStartsTheTimersOnceAndLeavingStopsThem) {
    LocatedPen pen(queue, -60);
    locator->setPeripheral(pen.pen);
    locator->viewDidAppear(false);
    locator->start();
    clock.advance(1.05);
    EXPECT_EQ(readsOf(pen), 1 + 5);
    locator->viewWillDisappear(false);
    EXPECT_FALSE(locator->started());
    EXPECT_EQ(locator->preferredContentSize(), (pf::Size{320, 400}));
    clock.advance(5.0);
    EXPECT_EQ(readsOf(pen), 6);
    EXPECT_TRUE(rings().empty());
}

TEST_F(NWLocatorViewControllerTest, PenThatIsNotLocatableGetsNoRing) {
    LocatedPen pen(queue, -60);
    pen.pen->setIsLocatable(false);
    pen.pen->publishSnapshot();
    locator->setPeripheral(pen.pen);
    locator->viewDidAppear(false);
    clock.advance(4.0);
    EXPECT_TRUE(rings().empty());
    EXPECT_GT(readsOf(pen), 1);  // measured all the same
}

// The engine asks a pen's radio whether it is connected, then for a reading. Another thread
// may let the radio go in between (here: while it answers); the engine must not be left with
// nothing to ask. A crash would kill the child this runs in.
using NWLocatorViewControllerDeathTest = NWLocatorViewControllerTest;
TEST_F(NWLocatorViewControllerDeathTest, AReadingAskedForAsThePensRadioGoesIsSafe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LocatedPen pen(queue, -60);
            pen.radio->onStateAsked = [&pen] { pen.radio.reset(); };
            pen.pen->requestRSSIReading();
            queue->sync([] {});
            std::exit(pen.radio ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrel
