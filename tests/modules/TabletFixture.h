#pragma once
// The tablet screen as the hub shows it, on a 320 x 480 portrait screen: the window's root,
// with the real protocol handler and a Client logged in to the desktop simulator (UDP off,
// so every record travels the stream in order). The surface is (0, 44, 320, 436).
// records() returns the tablet and click records the simulator received since the last call.
// With a manual clock (the default) timers and tap delays fire only when a test waits.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/Client.h"
#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/TabletViewController.h"
#include "Classes/shell/ShellSettings.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"
#include "quill/QuillPersistentStore.h"
#include "tests/connection/SimLogin.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RecordNotation.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {

using Records = std::vector<std::string>;

// Only the records that begin with `word`.
inline Records only(const Records& records, const std::string& word) {
    Records out;
    for (const auto& r : records) {
        if (r.rfind(word + "|", 0) == 0) out.push_back(r);
    }
    return out;
}

// The pressure field of each TABLET record.
inline std::vector<std::string> pressures(const Records& records) {
    std::vector<std::string> out;
    for (const auto& r : only(records, "TABLET")) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t bar; (bar = r.find('|', start)) != std::string::npos; start = bar + 1) {
            fields.push_back(r.substr(start, bar - start));
        }
        fields.push_back(r.substr(start));
        out.push_back(fields.at(5));
    }
    return out;
}

// Fingers the system can take away (a cancel), which the input driver's cannot.
class SystemFingers {
public:
    explicit SystemFingers(std::shared_ptr<pf::Window> window) : window_(std::move(window)) {}
    void down(const std::vector<pf::Point>& points, double force = 0) {
        for (auto& touch : touches_) touch->update(pf::TouchPhase::Stationary, touch->locationInView(nullptr), now());
        for (const auto& p : points) {
            touches_.push_back(std::make_shared<pf::Touch>(window_, p, now()));
            touches_.back()->setForce(force, force > 0 ? 6 : 0);
        }
        send();
    }
    void move(const std::vector<pf::Point>& points) {
        for (std::size_t i = 0; i < touches_.size(); ++i) touches_[i]->update(pf::TouchPhase::Moved, points.at(i), now());
        send();
    }
    void up() { end(pf::TouchPhase::Ended); }
    void cancel() { end(pf::TouchPhase::Cancelled); }

private:
    static pf::TimeInterval now() { return pf::Clock::uptime(); }
    void end(pf::TouchPhase phase) {
        for (auto& touch : touches_) touch->update(phase, touch->locationInView(nullptr), now());
        send();
        touches_.clear();
    }
    void send() {
        pf::Application::shared().sendEvent(pf::Event(pf::EventType::Touches, pf::EventSubtype::None, now(), touches_));
    }
    std::shared_ptr<pf::Window> window_;
    std::vector<std::shared_ptr<pf::Touch>> touches_;
};

class RecordingTabletHost final : public TabletHost {
public:
    void setTabletHidden() override {
        ++hides;
        if (onHide) onHide();
    }
    int hides = 0;
    // What the hub does when asked to hide the tablet; nothing unless a test sets it.
    std::function<void()> onHide;
};

class TabletFixture : public testing::Test {
protected:
    explicit TabletFixture(bool manualClock = true) {
        if (manualClock) clock.emplace();
        driver = std::make_unique<pf::InputDriver>(manualClock ? pf::InputDriver::manualClock(*clock)
                                                               : pf::InputDriver::realTime());
        pf::Screen::main().setSize({320, 480});
        pf::Screen::main().setScale(1);
        pf::Application::setShared(std::make_shared<pf::Application>());
        window = std::make_shared<pf::Window>();
        window->makeKeyAndVisible();
        // The pen SDK's settings object outlives a test and would keep an earlier test's choices.
        quill::QuillPersistentStore::sharedInstance().setUserDefaults(pf::UserDefaults::standardUserDefaults());
        pf::UserDefaults::standardUserDefaults().setBool(false, ClientSettings::kUseUDP);
        client = loggedInClient(sim, corvane);
        seen_ = sim.received().size();
    }
    ~TabletFixture() override {
        if (tablet) tablet->closeButtonClicked();
        window->setRootViewController(nullptr);
        tablet.reset();
        window.reset();
        client.reset();
        driver.reset();
        pf::Application::setShared(nullptr);
        pf::Screen::main().reset();
    }

    // Stores the pen type and floor, then shows a new tablet; its opening records are read.
    TabletViewController& open(int stylusType = TabletViewController::kFinger, int minPressurePercent = 0) {
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setInteger(stylusType, ShellSettings::kStylusTypeID);
        defaults.setInteger(minPressurePercent, ShellSettings::kStylusMinPressure);
        if (tablet) {
            window->setRootViewController(nullptr);
            records();
        }
        tablet = TabletViewController::create(host, corvane);
        window->setRootViewController(tablet);
        opening = records();
        return *tablet;
    }

    // The same tablet goes and comes back with another pen type, as after a visit to the
    // stylus chooser; its records up to the return are read.
    void reopen(int stylusType) {
        window->setRootViewController(nullptr);
        pf::UserDefaults::standardUserDefaults().setInteger(stylusType, ShellSettings::kStylusTypeID);
        window->setRootViewController(tablet);
        opening = records();
    }

    // A tap, then a touch held where it landed: the tap-and-hold click, pressed until the lift.
    void tapThenHold(pf::Point at) {
        driver->down({at});
        driver->wait(0.1);
        driver->up();
        driver->wait(0.1);
        driver->down({at});
        driver->wait(0.5);
    }

    // Tablet and click records (fields joined by '|') the simulator received since the last call.
    Records records() {
        const std::string mark = "TABLET-MARK-" + std::to_string(++marks_);
        corvane->sendGesture(mark);
        const pf::test::DesktopSim::Record markRecord{"GESTURE", mark};
        EXPECT_TRUE(pf::test::pumpUntil([&] { return sim.hasReceived(markRecord); })) << mark;
        Records out;
        const auto items = sim.received();
        for (std::size_t i = seen_; i < items.size(); ++i) {
            seen_ = i + 1;
            const auto& fields = items[i].fields;
            if (fields == markRecord) break;
            if (!fields.empty() && (fields[0] == "TABLET" || fields[0] == "TABLETWORKSPACE" || fields[0] == "CLICK")) {
                out.push_back(pf::test::notation::joined(fields));
            }
        }
        return out;
    }
    pf::test::TempHome home;
    std::optional<pf::ManualClock> clock;
    pf::test::DesktopSim sim;
    std::shared_ptr<pf::Window> window;
    std::unique_ptr<pf::InputDriver> driver;
    std::shared_ptr<CorvaneProtocolHandler> corvane = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<Client> client;
    std::shared_ptr<RecordingTabletHost> host = std::make_shared<RecordingTabletHost>();
    std::shared_ptr<TabletViewController> tablet;
    Records opening;

private:
    std::size_t seen_ = 0;
    int marks_ = 0;
};

} // namespace trevlin::test
