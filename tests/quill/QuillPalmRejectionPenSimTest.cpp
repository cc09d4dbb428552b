#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "quill/QuillPalmRejector.h"
#include "quill/QuillStylusManager.h"
#include "quill/QuillTouch.h"
#include "tests/quill/QuillTouchFixture.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

using pf::test::pumpUntil;

std::string bytes(std::initializer_list<std::uint8_t> values) { return std::string(values.begin(), values.end()); }

// A simulated pen on a private air, connected through the facade; its tip is stepped from the
// simulator's control socket while the test touches the screen. Real time: the simulator is
// another process.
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
        if (manager->link() && manager->link()->mainStylus()) {
            manager->link()->disconnectStylus(manager->link()->mainStylus());
            pumpUntil([&] { return manager->connectionStatus() == QuillConnectionStatusDisconnected; });
        }
        window->setHidden(true);
        pf::Application::setShared(nullptr);
    }

    // The pen's pressure packet: high enough for the tip to be down, or nothing.
    void tip(bool down) {
        sim->command("notify", {"2A5A", down ? bytes({0xff, 0xe0, 0, 0, 0, 0, 0, 0}) : bytes({0, 0, 0, 0, 0, 0, 0, 0})});
    }

    pf::test::TempHome home;
    pf::test::AirProcess air;
    std::shared_ptr<pf::AirBluetooth> device = [this] {
        auto made = pf::AirBluetooth::create(air.path(), home.path() + "/peripheral-names.plist");
        made->setSupervisionTimeout(0.3);
        return made;
    }();
    std::shared_ptr<QuillStylusManager> manager = QuillStylusManager::create(
        device, std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults()));
    std::shared_ptr<QuillPalmRejector> rejector = QuillPalmRejector::create();
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<pf::View> pad = std::make_shared<pf::View>(pf::Rect{0, 0, 375, 667});
    pf::InputDriver driver{pf::InputDriver::realTime()};
    std::unique_ptr<pf::test::PenSim> sim;
};

TEST_F(QuillPalmRejectionWithAPen, TheTouchThatBeganWithTheTipIsThePenAndThePalmIsKeptAway) {
    manager->enable();
    ASSERT_TRUE(pumpUntil([&] { return manager->link() != nullptr; }));
    pf::test::PenSim::Options options;
    options.airPath = air.path();
    options.kind = "quill";
    options.name = "JP Quill";
    options.supervisionTimeout = 0.3;
    sim = std::make_unique<pf::test::PenSim>(options);
    manager->startDiscoveryAndImmediatelyConnect(true, nullptr, [](bool, const std::optional<pf::Error>&) {});
    ASSERT_TRUE(pumpUntil([&] {
        const auto c = manager->link()->connectingStylus();
        return c && c->hasPressureCalibrator();
    }));
    tip(true);  // the press that chooses the pen
    ASSERT_TRUE(pumpUntil([&] { return manager->isStylusConnected(); }));
    tip(false);
    ASSERT_TRUE(pumpUntil([&] { return manager->getPressure() == 0; }));
    host->log.clear();

    // The tip goes down; the pen and the palm touch the screen as it is taken in.
    tip(true);
    ASSERT_TRUE(pumpUntil([&] { return manager->getPressure() > 0; }));
    driver.down({{100, 300}, {300, 600}});
    ASSERT_TRUE(pumpUntil([&] { return host->log.find("began") != std::string::npos; })) << host->log;
    const auto pen = rejector->stylusTouch();
    ASSERT_TRUE(pen);
    EXPECT_EQ(pen->locationInView(static_cast<const pf::View*>(nullptr)), (pf::Point{100, 300}));

    driver.move({{120, 310}, {310, 610}});
    tip(false);
    ASSERT_TRUE(pumpUntil([&] { return manager->getPressure() == 0; }));
    driver.up();
    ASSERT_TRUE(pumpUntil([&] { return host->log.ends_with("enable "); })) << host->log;
    EXPECT_EQ(host->log, "disable began moved ended enable ") << "the palm's moves never reach the host";
    EXPECT_EQ(host->lastTouch->touch(), pen);
}

}  // namespace
}  // namespace quill
