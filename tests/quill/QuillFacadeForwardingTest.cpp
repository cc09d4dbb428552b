/*
 * Checks QuillStylusManager as the facade between an app and a pen, by calling both its public
 * requests and the callbacks a pen would make. The tests cover requests with no pen attached,
 * button shortcuts and tip state across the loss or exchange of a pen, and the help alert.
 * CountingTarget shows whether a shortcut ran, and RecordingRejector shows what the touch side was
 * told. Where time matters a ManualClock moves the timers, and notifications arrive once the run
 * loop is drained.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "quill/QuillError.h"
#include "quill/QuillPalmRejection.h"
#include "quill/QuillStylus.h"
#include "quill/QuillStylusManager.h"
#include "tests/quill/QuillConnectedPeripheral.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

using OptionalError = std::optional<pf::Error>;

// Without a pen every LED and storage request reaches the null pen: it fails with code 100
// through the form it was made in, and nothing waits for a device.
TEST(QuillFacadeForwarding, WithoutAPenEveryRequestFailsAsTheNullPen) {
    pf::test::TempHome home;
    const auto manager = QuillStylusManager::create(
        nullptr, std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults()));

    // Each request is made in two forms: one writes its error through a pointer, the other hands
    // it to a block. Both are reduced to the error here so that one loop can check them all.
    struct Case {
        const char* name;
        std::function<void(OptionalError*)> synchronous;
        std::function<void(std::function<void(const OptionalError&)>)> withBlock;
    };
    // Adapts a plain error callback to the block type of the string requests by dropping the
    // value. It copies report, so the block does not depend on the adapter's argument staying
    // alive.
    const auto asString = [](auto report) { return [report](const std::optional<std::string>&, const OptionalError& e) { report(e); }; };
    const auto asSuccess = [](auto report) { return [report](bool, const OptionalError& e) { report(e); }; };
    const std::vector<Case> cases = {
        {"current colour", [&](OptionalError* e) { manager->readCurrentLEDColor(e, nullptr); },
         [&](auto report) { manager->readCurrentLEDColor(nullptr, [report](const auto&, const OptionalError& e) { report(e); }); }},
        {"identity colour", [&](OptionalError* e) { manager->readIdentityLEDColor(e); },
         [&](auto report) { manager->readIdentityLEDColorWithCompletionBlock([report](const auto&, const OptionalError& e) { report(e); }); }},
        {"write colour", [&](OptionalError* e) { manager->writeCurrentLEDColor(pf::Color::black(), e, nullptr); },
         [&](auto report) { manager->writeCurrentLEDColor(pf::Color::black(), 1.0, nullptr, asSuccess(report)); }},
        {"write identity", [&](OptionalError* e) { manager->writeIdentityLEDColor(pf::Color::black(), e, nullptr); },
         [&](auto report) { manager->writeIdentityLEDColor(pf::Color::black(), nullptr, asSuccess(report)); }},
        {"friendly name", [&](OptionalError* e) { manager->readFriendlyName(e, nullptr); },
         [&](auto report) { manager->readFriendlyName(nullptr, asString(report)); }},
        {"write friendly name", [&](OptionalError* e) { manager->writeFriendlyName("Mine", e, nullptr); },
         [&](auto report) { manager->writeFriendlyName("Mine", nullptr, asSuccess(report)); }},
        {"current URL", [&](OptionalError* e) { manager->readCurrentURLString(e, nullptr); },
         [&](auto report) { manager->readCurrentURLString(nullptr, asString(report)); }},
        {"write current URL", [&](OptionalError* e) { manager->writeCurrentURLString("https://a", e, nullptr); },
         [&](auto report) { manager->writeCurrentURLString("https://a", nullptr, asSuccess(report)); }},
        {"URL at index", [&](OptionalError* e) { manager->readURLStringAtIndex(0, e, nullptr); },
         [&](auto report) { manager->readURLStringAtIndex(0, nullptr, asString(report)); }},
        {"owner link", [&](OptionalError* e) { manager->readOwnerLink(e, nullptr); },
         [&](auto report) { manager->readOwnerLink(nullptr, asString(report)); }},
        {"write owner link", [&](OptionalError* e) { manager->writeOwnerLink("https://o", e, nullptr); },
         [&](auto report) { manager->writeOwnerLink("https://o", nullptr, asSuccess(report)); }},
        {"preference data", [&](OptionalError* e) { manager->readPreferenceData(e, nullptr); },
         [&](auto report) { manager->readPreferenceData(nullptr, [report](const auto&, const OptionalError& e) { report(e); }); }},
        {"write preference data", [&](OptionalError* e) { manager->writePreferenceData({1, 2}, e, nullptr); },
         [&](auto report) { manager->writePreferenceData({1, 2}, nullptr, asSuccess(report)); }},
        {"reset", [&](OptionalError* e) { manager->resetToFactoryDefaults(e, nullptr); },
         [&](auto report) { manager->resetToFactoryDefaults(nullptr, asSuccess(report)); }},
    };
    for (const auto& c : cases) {
        // Starts empty for each case, so an error left by the case before cannot satisfy the
        // check.
        OptionalError error;
        c.synchronous(&error);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), QuillErrorCode::NoStylusAttached) << c.name;
        OptionalError reported;
        // The run loop is not turned between this call and the check, so an answer posted for
        // later would fail the test.
        c.withBlock([&](const OptionalError& e) { reported = e; });
        ASSERT_TRUE(reported) << c.name << ": the block is answered at once";
        EXPECT_EQ(reported->code(), QuillErrorCode::NoStylusAttached) << c.name;
    }

    // Stays empty unless the block is called, so the check below also proves that enumerating
    // without a pen still calls it once or more.
    std::optional<pf::Error> enumerated;
    manager->enumerateURLStringsWithBlock([&](const auto&, std::size_t, const OptionalError& e, bool&) { enumerated = e; });
    ASSERT_TRUE(enumerated);
    EXPECT_EQ(enumerated->code(), QuillErrorCode::NoStylusAttached);
    EXPECT_EQ(manager->urlStringsCount(), 0u);
    EXPECT_FALSE(manager->isFactoryClean(nullptr));
    EXPECT_FALSE(manager->stylusSupportsFriendlyName());
    EXPECT_EQ(manager->stylusFriendlyName(), "");
    EXPECT_EQ(manager->stylusShortcutButtonCount(), 0u);
    EXPECT_EQ(manager->defaultLEDColorTransitionTime(), 0.0);
}

class CountingTarget final : public QuillShortcutTarget {
public:
    // Accepts whatever selector it is asked about, so a shortcut is not held back for want of a
    // method and runs counts each call.
    bool respondsToSelector(const std::string&) const override { return true; }
    void performSelector(const std::string&, pf::Timer*) override { ++runs; }
    int runs = 0;
};

// Records what the facade tells the rejector of the pen.
class RecordingRejector final : public QuillPalmRejection {
public:
    void setRejectMode(bool on) override { rejecting = on; }
    void setDelegate(std::weak_ptr<QuillPalmRejectionDelegate>) override {}
    bool isLineSmoothingEnabled() const override { return false; }
    void setLineSmoothingEnabled(bool) override {}
    float lineSmoothingAmount() const override { return 0; }
    void setLineSmoothingAmount(float) override {}
    void quillStylusPressed() override {}
    // Two calls are noted, each with a trailing space, so their order and number can be compared
    // as one string. The pressed, pressure and touch calls leave no trace.
    void quillStylusReleased() override { heard += "released "; }
    void quillStylusDisconnected() override { heard += "disconnected "; }
    void setPressure(std::uint32_t) override {}
    void touchesBegan(const pf::TouchSet&) override {}
    void touchesMoved(const pf::TouchSet&) override {}
    void touchesEnded(const pf::TouchSet&) override {}
    void touchesCancelled(const pf::TouchSet&) override {}

    bool rejecting = false;
    std::string heard;
};

// A pen that goes while one of its buttons is held never reports the release: the button's
// repeating shortcut ran on as if the button were held for good. Forgetting the pen drops it
// without the link reporting a loss, and still ends at Off. A pen replaced by another is not
// reported lost either, and its button and tip news stop with the switch: its tip counts as
// lifted, while the views still follow its stroke.
TEST(QuillFacadeForwarding, APenGoneWithAButtonHeldStopsItsRepeatingShortcut) {
    pf::test::TempHome home;
    // Timers follow this clock, so the seconds below pass at once and with exact counts.
    pf::ManualClock clock;
    const auto manager = QuillStylusManager::create(
        nullptr, std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults()));
    const auto rejector = std::make_shared<RecordingRejector>();
    manager->setTouchPipeline({rejector, nullptr, nullptr});
    // Set once for the whole test. The manager applies it again at each connection, which the loop
    // relies on after a way that turned rejection off.
    manager->setRejectMode(true);
    const auto target = std::make_shared<CountingTarget>();
    // Shared with the observer: an assertion's early return must not leave it a dangling list.
    const auto posted = std::make_shared<std::vector<std::int64_t>>();
    auto& center = pf::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(kQuillDidChangeConnectionStatusNotification, nullptr,
                                          [posted](const pf::Notification& n) {
                                              posted->push_back(n.userInfo["status"].integerValue());
                                          });
    // Runs the loop until nothing is left, which delivers the notifications queued so far.
    const auto drain = [] {
        while (pf::RunLoop::current().runOnce()) {}
    };
    const auto btQueue = pf::DispatchQueue::create("test.quill.forwarding.bluetooth");
    int pens = 0;
    // A new identifier each time, pen-1, pen-2 and so on, makes each pen a different one to the
    // manager.
    const auto anotherPen = [&] {
        return QuillStylus::stylusForPeripheral(
            std::make_shared<test::ConnectedPeripheral>("JP Quill", "pen-" + std::to_string(++pens)), btQueue);
    };
    struct Way {
        const char* name;
        std::function<void()> go;
        std::uint32_t status;
        bool rejecting;
        const char* rejectorHears;
        std::vector<std::int64_t> posted;
    };
    // The first two ways end without a pen, so rejection goes off and the rejector hears a
    // disconnect. The third ends with a pen: rejection stays on, the rejector hears a release, and
    // the app gets Disconnected before Connected.
    const std::vector<Way> ways = {
        {"lost", [&] { manager->quillStylusDisconnected(nullptr); }, QuillConnectionStatusDisconnected, false,
         "disconnected ", {QuillConnectionStatusDisconnected}},
        {"forgotten and turned off", [&] { manager->forgetAndTurnOffStylus(); }, QuillConnectionStatusOff, false,
         "disconnected ", {QuillConnectionStatusOff}},
        {"replaced by another pen", [&] { manager->quillStylusConnected(anotherPen()); }, QuillConnectionStatusConnected,
         true, "released ", {QuillConnectionStatusDisconnected, QuillConnectionStatusConnected}},
    };
    for (const auto& way : ways) {
        for (const int button : {1, 2}) {
            SCOPED_TRACE(std::string(way.name) + ", button " + std::to_string(button));
            target->runs = 0;
            // The interval of 1.0 makes it a repeating shortcut: it runs for the first time one
            // second after the press, not at the press itself.
            const auto shortcut = std::make_shared<QuillShortcut>("Repeat", "Repeat", target, "repeat", 1.0);
            button == 1 ? manager->setButton1Shortcut(shortcut) : manager->setButton2Shortcut(shortcut);
            manager->quillStylusConnected(anotherPen());
            ASSERT_TRUE(rejector->rejecting);
            // After a replacement a pen is still connected, so the connection just made is a
            // switch of its own. What the rejector heard of it is dropped here.
            rejector->heard.clear();
            drain();
            // The drain has to come first: clearing before it would let the notification of this
            // connection into the list.
            posted->clear();
            button == 1 ? manager->quillStylusButton1Pressed() : manager->quillStylusButton2Pressed();
            // From 0 to 1.5 s the timer is due once, at 1.0.
            clock.advance(1.5);
            EXPECT_EQ(target->runs, 1) << "repeats while held";
            way.go();
            // Were the timer still going, it would be due at 2, 3, 4, 5 and 6 s and bring the
            // count to 6.
            clock.advance(5.0);
            EXPECT_EQ(target->runs, 1);
            EXPECT_EQ(manager->connectionStatus(), way.status);
            EXPECT_EQ(rejector->rejecting, way.rejecting) << "rejection only while a pen is connected";
            EXPECT_EQ(rejector->heard, way.rejectorHears) << "the rejector lets go of the pen";
            drain();
            EXPECT_EQ(*posted, way.posted) << "the app hears the pen go";
        }
    }
    center.removeObserver(token);
}

// The release stopped only the button's shortcut of the moment, and only with shortcuts on: one
// started by the press repeated for good once shortcuts were switched off or the button given
// another shortcut while it was held.
TEST(QuillFacadeForwarding, TheReleaseStopsTheShortcutItsPressStarted) {
    pf::test::TempHome home;
    pf::ManualClock clock;
    const auto manager = QuillStylusManager::create(
        nullptr, std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults()));
    const auto target = std::make_shared<CountingTarget>();
    // Shares the target with the repeating shortcut, so if the release ran this one instead, the
    // count would show it.
    const auto other = std::make_shared<QuillShortcut>("Other", "Other", target, "other", 0.0);
    struct Case {
        const char* name;
        std::function<void()> whileHeld;
        bool shortcutsEnabledAfter;
    };
    const std::vector<Case> cases = {
        {"shortcuts switched off", [&] { manager->setShortcutsEnabled(false); }, false},
        {"button given another shortcut", [&] { manager->setButton1Shortcut(other); }, true},
        {"button given none", [&] { manager->setButton1Shortcut(nullptr); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves shortcuts off, and with them off the press below would start
        // nothing.
        manager->setShortcutsEnabled(true);
        // A new shortcut for each case, so isRepeating speaks of this press and not of an earlier
        // one.
        const auto repeating = std::make_shared<QuillShortcut>("Repeat", "Repeat", target, "repeat", 1.0);
        manager->setButton1Shortcut(repeating);
        target->runs = 0;
        manager->quillStylusButton1Pressed();
        clock.advance(1.5);
        ASSERT_EQ(target->runs, 1) << "repeats while held";
        // Changes the button while the timer runs. The release must then stop the shortcut that
        // was pressed, not look up the one the button has now.
        c.whileHeld();
        manager->quillStylusButton1Released();
        clock.advance(5.0);
        EXPECT_EQ(target->runs, 1);
        EXPECT_FALSE(repeating->isRepeating());
        // The release stops the shortcut without touching the app's setting.
        EXPECT_EQ(manager->shortcutsEnabled(), c.shortcutsEnabledAfter);
    }
}

// A pen that goes with its tip down never reports the lift. The next pen connected read as
// pressed with the old pen's pressure until it sent its own, and a button shortcut not meant
// for a pressed pen would not start.
TEST(QuillFacadeForwarding, ThePenAfterOneGoneWithItsTipDownStartsLifted) {
    pf::test::TempHome home;
    const auto manager = QuillStylusManager::create(
        nullptr, std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults()));
    manager->setTouchPipeline({std::make_shared<RecordingRejector>(), nullptr, nullptr});
    const auto target = std::make_shared<CountingTarget>();
    // An interval of 0.0 means it does not repeat: one press and release give one run.
    const auto once = std::make_shared<QuillShortcut>("Once", "Once", target, "once", 0.0);
    manager->setButton1Shortcut(once);
    const auto btQueue = pf::DispatchQueue::create("test.quill.forwarding.lifted");
    int pens = 0;
    // Captures by reference, so the copy stored in ways goes on with the same pen count and does
    // not reuse an identifier.
    const auto connectAnotherPen = [&] {
        manager->quillStylusConnected(QuillStylus::stylusForPeripheral(
            std::make_shared<test::ConnectedPeripheral>("JP Quill", "pen-" + std::to_string(++pens)), btQueue));
    };
    struct Way {
        const char* name;
        std::function<void()> go;
    };
    const std::vector<Way> ways = {
        {"replaced by another pen", connectAnotherPen},
        {"lost, then another connected", [&] {
             manager->quillStylusDisconnected(nullptr);
             connectAnotherPen();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        connectAnotherPen();
        // Sets the tip down by pressure alone; no lift follows before the pen goes.
        manager->quillStylusPressureUpdate(1500);
        ASSERT_EQ(manager->getPressure(), 1500u);
        way.go();
        ASSERT_TRUE(manager->isStylusConnected());
        // Read before the new pen has sent a pressure of its own, so 0 comes from the change of
        // pens.
        EXPECT_EQ(manager->getPressure(), 0u);
        target->runs = 0;
        manager->quillStylusButton1Pressed();
        manager->quillStylusButton1Released();
        EXPECT_EQ(target->runs, 1) << "the new pen's tip is up";
    }
    // Delivers the connection notifications still queued while the manager exists, so they do not
    // run into a later test.
    while (pf::RunLoop::current().runOnce()) {}
}

// The test network has no route out: the help host is unreachable, and the alert says so.
TEST(QuillFacadeForwarding, HelpWithoutTheInternetIsRefusedWithAnAlert) {
    pf::test::TempHome home;
    // The alert is shown through the shared application, so one is installed for this test and
    // removed at its end.
    pf::Application::setShared(std::make_shared<pf::Application>());
    const auto manager = QuillStylusManager::create(
        nullptr, std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults()));
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty());
    // The error is both returned and shown: the argument asks for the alert, and the caller still
    // gets the code.
    const auto error = manager->launchHelpAndShowAlertOnError(true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 501);
    // An ASSERT, because the next lines index the first alert and must not run on an empty list.
    ASSERT_EQ(pf::Application::shared().visibleAlerts().size(), 1u);
    EXPECT_EQ(pf::Application::shared().visibleAlerts()[0]->title(), "Cannot Open Help");
    EXPECT_EQ(pf::Application::shared().visibleAlerts()[0]->message(), "Make sure you have an Internet connection");
    // Called with the first alert still up, so the count has to stay at 1 rather than be 0.
    QuillStylusManager::showHelpAlertWithError(std::nullopt);
    EXPECT_EQ(pf::Application::shared().visibleAlerts().size(), 1u) << "no error, no alert";
    pf::Application::setShared(nullptr);
}

}  // namespace
}  // namespace quill
