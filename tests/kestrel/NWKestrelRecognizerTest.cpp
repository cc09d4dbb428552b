// A registered view's touches reach the touch classification through the engine's recognizer,
// which lets the view's own gestures through; a deregistered view's touches do not.
#include <gtest/gtest.h>

#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "NWKestrelManager/NWKestrelRecognizer.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "tests/ui/UiFixture.h"

namespace kestrel {
namespace {

// Keeps the touch that began last.
class Pad final : public pf::View {
public:
    using View::View;
    void touchesBegan(const pf::TouchSet& touches, const pf::Event&) override { last = *touches.begin(); }
    std::shared_ptr<pf::Touch> last;
};

class RegisteredViewTest : public pf::test::UiTest {
protected:
    RegisteredViewTest() { window->addSubview(pad); }
    ~RegisteredViewTest() override { engine->queue()->sync([] {}); }

    std::shared_ptr<Pad> pad = std::make_shared<Pad>(pf::Rect{0, 0, 375, 667});
    std::shared_ptr<NWKestrelMulticastDelegate> fanOut = std::make_shared<NWKestrelMulticastDelegate>();
    std::shared_ptr<NWKestrelPenConnectionManager> engine = NWKestrelPenConnectionManager::create(
        {.delegate = fanOut, .kestrelManager = {}, .bluetooth = pf::AirBluetooth::create(""),
         .mainQueue = pf::DispatchQueue::create("recognizer-main"), .deviceModel = "iPad2,5"});
};

TEST_F(RegisteredViewTest, TouchesAreClassifiedWhileTheViewIsRegistered) {
    int taps = 0;
    const auto tap = std::make_shared<pf::TapGestureRecognizer>();
    tap->addAction([&](pf::GestureRecognizer& r) {
        if (r.state() == pf::GestureRecognizerState::Ended) ++taps;
    });
    pad->addGestureRecognizer(tap);
    engine->registerView(pad);
    ASSERT_EQ(pad->gestureRecognizers().size(), 2u);

    driver.down({{100, 100}});
    const auto touch = pad->last;
    ASSERT_TRUE(touch);
    EXPECT_NE(engine->touchClassifier().kestrelEventForTouch(touch), nullptr);
    driver.up();
    driver.tap({100, 100});
    EXPECT_EQ(taps, 2);  // the view's own gesture is never held back

    engine->deregisterView(pad);
    ASSERT_EQ(pad->gestureRecognizers().size(), 1u);
    driver.down({{100, 100}});
    const auto unseen = pad->last;
    ASSERT_NE(unseen, touch);
    EXPECT_EQ(engine->touchClassifier().kestrelEventForTouch(unseen), nullptr);
    driver.up();
}

// An engine about to go detaches its recognizers: they stay on the view but classify nothing.
TEST_F(RegisteredViewTest, PreparedForDeallocTheRecognizerIsDetached) {
    engine->registerView(pad);
    engine->prepareForDealloc();
    ASSERT_EQ(pad->gestureRecognizers().size(), 1u);
    const auto recognizer = std::dynamic_pointer_cast<NWKestrelRecognizer>(pad->gestureRecognizers().front());
    ASSERT_TRUE(recognizer);
    EXPECT_EQ(recognizer->connectionManager(), nullptr);
    EXPECT_EQ(recognizer->delegate(), nullptr);
    driver.down({{100, 100}});
    ASSERT_TRUE(pad->last);
    EXPECT_EQ(engine->touchClassifier().kestrelEventForTouch(pad->last), nullptr);
    driver.up();
}

} // namespace
} // namespace kestrel
