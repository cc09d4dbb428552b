/*
 * Runs one stroke in real time: a simulated pen reports its tip to the manager while an input
 * driver puts two touches on a registered view, and the rejector decides which of them the host
 * hears about. Pen and screen are separate sources, so the test waits for each tip change to
 * arrive before it goes on with the touches. The order of entries in the host's log is the main
 * result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "quill/QuillPalmRejector.h"
#include "quill/QuillStylusManager.h"
#include "quill/QuillTouch.h"
#include "tests/quill/QuillPenOnTheAir.h"
#include "tests/quill/QuillTouchFixture.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

using pf::test::pumpUntil;

// A simulated pen whose tip is stepped while the test touches the screen.
class QuillPalmRejectionWithAPen : public ::testing::Test {
protected:
    QuillPalmRejectionWithAPen() {
        pf::Screen::main().reset();
        pf::Application::setShared(std::make_shared<pf::Application>());
        window->makeKeyAndVisible();
        window->addSubview(pad);
        manager->setTouchPipeline(rejector->touchPipeline());
        manager->setPalmRejectorDelegate(host);
        manager->setRejectMode(true);
        manager->registerView(pad);
    }
    ~QuillPalmRejectionWithAPen() override {
        simulated.disconnect(*manager);
        window->setHidden(true);
        pf::Application::setShared(nullptr);
    }

    void tip(bool down) { simulated.tip(down); }

    // Declared before manager, whose initializer uses simulated.device: members are built in this
    // order and destroyed in reverse.
    test::QuillPenOnTheAir simulated;
    std::shared_ptr<QuillStylusManager> manager = QuillStylusManager::create(
        simulated.device, std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults()));
    std::shared_ptr<QuillPalmRejector> rejector = QuillPalmRejector::create();
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<pf::View> pad = std::make_shared<pf::View>(pf::Rect{0, 0, 375, 667});
    pf::InputDriver driver{pf::InputDriver::realTime()};
};

TEST_F(QuillPalmRejectionWithAPen, TheTouchThatBeganWithTheTipIsThePenAndThePalmIsKeptAway) {
    simulated.connect(*manager, "JP Quill");
    // A fatal failure inside connect returns from connect alone, so the test has to stop itself.
    if (HasFatalFailure()) return;
    host->log.clear();

    // The tip goes down; the pen and the palm touch the screen as it is taken in.
    tip(true);
    ASSERT_TRUE(pumpUntil([&] { return manager->getPressure() > 0; }));
    driver.down({{100, 300}, {300, 600}});
    ASSERT_TRUE(pumpUntil([&] { return host->log.find("began") != std::string::npos; })) << host->log;
    // Kept here because the rejector lets go of its pen touch once the stroke is over, and the
    // last check still compares with it.
    const auto pen = rejector->stylusTouch();
    ASSERT_TRUE(pen);
    EXPECT_EQ(pen->locationInView(static_cast<const pf::View*>(nullptr)), (pf::Point{100, 300}));

    driver.move({{120, 310}, {310, 610}});
    tip(false);
    // The lift has to arrive before the touches end: a pen touch that ends with the tip still down
    // may be held back for a touch that continues it.
    ASSERT_TRUE(pumpUntil([&] { return manager->getPressure() == 0; }));
    driver.up();
    ASSERT_TRUE(pumpUntil([&] { return host->log.ends_with("enable "); })) << host->log;
    EXPECT_EQ(host->log, "disable began moved ended enable ") << "the palm's moves never reach the host";
    EXPECT_EQ(host->lastTouch->touch(), pen);
}

}  // namespace
}  // namespace quill
