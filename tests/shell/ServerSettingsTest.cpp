// The settings screen as a person works it inside the app: opened from the hub's Settings
// button, with the real Client, its DNS-SD browsing in the test network, the simulator as
// the server, and the USB channel and Bluetooth LE link as switches the test can read.
#include <unistd.h>

#include <algorithm>

#include "Classes/connection/DnsSdServiceBrowser.h"
#include "Classes/connection/WakeOnLan.h"
#include "Classes/shell/OptionsViewController.h"
#include "Classes/shell/PreferencesViewController.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/ServerSettingsViewController.h"
#include "Classes/shell/StandardSurfaces.h"
#include "platform/device/Bundle.h"
#include "platform/dnssd/DnsSdRegistration.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/TableViewCell.h"
#include "tests/shell/HubFixture.h"
#include "tests/shell/SettingsFakes.h"

namespace trevlin::test {
namespace {

using Light = ServerSettingsViewController::Light;
using Lights = ServerSettingsViewController::Lights;
using Settings = ServerSettingsViewController;

// The process id keeps runs that share a network apart. Within one process the same word gives the
// same name, so process 4711 gets "settings-first-4711" for "first" each time.
std::string unique(const std::string& what) { return "settings-" + what + "-" + std::to_string(::getpid()); }

// Tests set the switches below (browse, preferences, the stored settings) first, then call
// launchApp(), then openSettings(), and work the screen through the driver. What they do to usb
// and bluetooth afterwards reaches the running client, because the factories hand out these same
// objects.
class ServerSettingsTest : public HubTest {
protected:
    ServerSettingsTest() {
        // The search at launch looks for this computer only, so nothing found is taken.
        set(ClientSettings::kComputerName, unique("nobody"));
    }

    // Reads browse and preferences at the moment of the call, so a test has to set them before it.
    // The environment is moved into the delegate, and changes to the fixture's switches after that
    // have no effect on this launch.
    MainViewController& launchApp() {
        auto env = environment();
        env.surfaces.preferences = preferences ? preferences : standardSurfaces().preferences;
        // Returns the fixture's own object rather than a new one. That is what lets a test flip a
        // field on it and have the client see the change, or read back whether the link was
        // started.
        env.client.makeUSBConnectivity = [this] { return usb; };
        env.client.makeBluetoothConnectivity = [this] { return bluetooth; };
        // With browse off, the browser factory stays as environment() left it.
        if (browse) {
            env.client.makeServiceBrowser = []() -> std::shared_ptr<ServiceBrowser> {
                return std::make_shared<DnsSdServiceBrowser>();
            };
        }
        // Wake packets go to the loopback address at the listener's port, so a test can receive
        // and compare what was sent instead of waking something on the network.
        env.client.wakeHost = "127.0.0.1";
        env.client.wakePort = wakeListener.port();
        delegate = std::make_shared<MainAppDelegate>(std::move(env), recordingServices(services));
        app->setDelegate(delegate);
        app->launch();
        return hub();
    }

    // Null both when nothing is presented and when the presented controller is of another kind,
    // since the cast of either gives null. A non-null result shares ownership of the container.
    std::shared_ptr<PreferencesViewController> openPreferences() const {
        return std::dynamic_pointer_cast<PreferencesViewController>(delegate->mainViewController()->presentedViewController());
    }
    // Throws when the screen is missing, because the ASSERT macros need a function returning void
    // and there would be no object to refer to. GoogleTest reports the exception as a failure of
    // the test. Each call needs the settings closed beforehand, as it presses the hub's button.
    ServerSettingsViewController& openSettings() {
        EXPECT_TRUE(driver.press(MainViewController::kSettingsButtonLabel));
        const auto preferences = openPreferences();
        if (!preferences) throw std::runtime_error("the settings did not open");
        return *preferences->getServerSettingsViewController();
    }
    bool settingsOpen() const { return openPreferences() != nullptr; }
    // The app launched with no search, the connection history open on screen.
    std::shared_ptr<ConnectionHistoryController> launchIntoHistory() {
        // Has to come before launchApp(), which reads the flag.
        browse = false;
        launchApp();
        auto& settings = openSettings();
        // A null result covers both a button that could not be pressed and a history that did not
        // open, so callers assert on the result before they use it.
        if (!driver.press(Settings::kHistoryLabel)) return nullptr;
        pf::Application::shared().updateDisplay();
        return settings.connectionHistoryController();
    }
    // Does nothing when the settings are already gone, so a loop can end every round with it
    // whether or not Done has closed them in that round.
    void closeSettings() {
        if (settingsOpen()) hub().hidePrefView(true);
    }

    static bool listed(ServerSettingsViewController& settings, const std::string& name) {
        const auto names = settings.listedNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // The row of that name, scrolled into view; null when the list has none.
    std::shared_ptr<pf::TableViewCell> showRow(ServerSettingsViewController& settings, const std::string& name) {
        // The position in listedNames() is used as the row number in section 0, so this relies on
        // the table showing its rows in the same order. For names {a, b}, asking for b scrolls to
        // {0, 1}. If a name is there twice, the first one is taken.
        const auto names = settings.listedNames();
        const auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) return nullptr;
        settings.tableView()->scrollToRowAtIndexPath({0, static_cast<int>(at - names.begin())},
                                                     pf::TableViewScrollPosition::Middle, false);
        pf::Application::shared().updateDisplay();
        // This can also be null for a listed name: when no element with that label is found, or
        // when the one found is not a table cell. Callers that need the row check the result for
        // that reason.
        return std::dynamic_pointer_cast<pf::TableViewCell>(driver.findByAccessibilityLabel(name));
    }
    // Replaces a field's text as a person does: tap it, delete what is there, type.
    void fill(const char* label, const std::shared_ptr<pf::TextField>& field, const std::string& text) {
        // A failed ASSERT leaves this function only, and the calling test carries on with its next
        // line. No Return is pressed at the end, so the field keeps the focus and the caller
        // chooses how the typing ends.
        ASSERT_TRUE(driver.press(label)) << label;
        const std::size_t old = field->text().size();
        if (old > 0) {
            ASSERT_TRUE(driver.execute("delete " + std::to_string(old)).ok);
        }
        // Passing an empty text is how a test clears a field: the deletes run and nothing is typed
        // after them.
        if (!text.empty()) {
            ASSERT_TRUE(driver.type(text));
        }
    }
    // The last of the visible alerts counts as the front one. Its title is returned, or its
    // message if it has no title. An empty result stands for no alert, which is what the tables of
    // cases below compare against.
    static std::string frontAlert() {
        const auto& alerts = pf::Application::shared().visibleAlerts();
        if (alerts.empty()) return {};
        return alerts.back()->title().empty() ? alerts.back()->message() : alerts.back()->title();
    }
    // Tells a key that was never written (no value) from one written as an empty text. The address
    // tests depend on this difference.
    static std::optional<std::string> stored(const char* key) { return defaults().stringForKey(key); }

    // Shared between the test and the client: the test sets connected and reads running, while the
    // client uses the object as its link.
    std::shared_ptr<SwitchedUSB> usb = std::make_shared<SwitchedUSB>();
    std::shared_ptr<SwitchedBluetooth> bluetooth = std::make_shared<SwitchedBluetooth>();
    bool browse = true;
    // Left empty, the app's standard preferences are used. A test that assigns its own function
    // has to do so before launchApp().
    std::function<std::shared_ptr<PreferencesSurface>(std::weak_ptr<PreferencesHost>, HubSurfaceFactories::Handler,
                                                      std::shared_ptr<Client>)>
        preferences;
    // Exists before any launch, because launchApp() passes its port to the client.
    UdpListener wakeListener;
    // Runs on the fixture's manual clock, so the delays of the screen pass when a test calls
    // driver.wait() and can be checked just before and just after they are due.
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
};

// Only the presence of the variable counts. Setting it to "0" or to an empty text still turns the
// network tests on.
bool inTestNetwork() { return std::getenv("TREVLIN_TESTNET") != nullptr; }

// --- Server list ---------------------------------------------------------------------------

TEST_F(ServerSettingsTest, ServersAppearAndVanishAsTheNetworkAnnouncesThem) {
    if (!inTestNetwork()) GTEST_SKIP() << "needs the test network's avahi-daemon";
    launchApp();
    auto& settings = openSettings();
    const std::string first = unique("first");
    const std::string second = unique("second");
    const auto advertise = [](const std::string& name) {
        return pf::DnsSdRegistration::start(name, Client::kServiceType, "local.", 1, {}, {}, pf::RunLoop::main());
    };
    // Both registrations are held in variables to the end of the test, so that the one deliberate
    // stop() below is what takes a name off the network.
    auto firstAd = advertise(first);
    auto secondAd = advertise(second);

    // The announcements arrive in no fixed order, so the wait is for both names together.
    ASSERT_TRUE(pumpUntil([&] { return listed(settings, first) && listed(settings, second); }));
    for (const auto& name : {first, second}) {
        const auto cell = showRow(settings, name);
        ASSERT_TRUE(cell) << name << " is in the list but has no row on screen";
        EXPECT_EQ(cell->imageView()->image(), pf::Image::named(Settings::kServerIcon, pf::Screen::main().scale()));
        EXPECT_EQ(cell->accessoryType(), pf::TableViewCellAccessoryType::None) << "not connected to " << name;
    }

    firstAd->stop();
    ASSERT_TRUE(pumpUntil([&] { return !listed(settings, first); }));
    // Only the stopped name may go. A list that was emptied and filled again from nothing would
    // fail here.
    EXPECT_TRUE(listed(settings, second));
    EXPECT_FALSE(showRow(settings, first));
    EXPECT_TRUE(showRow(settings, second));
}

TEST_F(ServerSettingsTest, WithNothingFoundOneGreyRowSaysSoAndCannotBePicked) {
    browse = false;
    launchApp();
    auto& settings = openSettings();
    pf::Application::shared().updateDisplay();
    // The list has no server in it, yet the table reports one row: the placeholder takes the place
    // of the missing entries.
    ASSERT_EQ(settings.tableView()->numberOfRowsInSection(0), 1);
    const auto cell = settings.tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), Settings::kSearchingForServices);
    EXPECT_EQ(cell->textLabel()->textColor(), pf::Color::white(0.5, 0.5));
    EXPECT_EQ(cell->tag(), Settings::kPlaceholderTag);

    // The press itself succeeds, because the row is on screen and takes the touch. That it has no
    // effect shows in the three checks after it: the settings stay open, no service is being
    // resolved and no row is left selected.
    EXPECT_TRUE(driver.press(Settings::kSearchingForServices));
    EXPECT_TRUE(settingsOpen());
    EXPECT_NE(hub().client()->bonjourStatus(), Client::BonjourStatus::Resolving);
    EXPECT_FALSE(settings.tableView()->indexPathForSelectedRow());
}

TEST_F(ServerSettingsTest, PickingAFoundServerConnectsUnlessAManualAddressIsInUse) {
    if (!inTestNetwork()) GTEST_SKIP() << "needs the test network's avahi-daemon";
    pf::test::DesktopSim::Options options;
    // The simulator has to announce itself here, as the test finds it through the browser and not
    // by a stored address.
    options.registerDnssd = true;
    options.computerName = unique("picked");
    pf::test::DesktopSim sim(options);
    launchApp();
    auto& settings = openSettings();
    ASSERT_TRUE(pumpUntil([&] { return listed(settings, options.computerName); }));

    // A complete manual address wins: the row cannot be picked.
    fill(Settings::kAddressLabel, settings.txtIP(), "127.0.0.1");
    fill(Settings::kPortLabel, settings.txtPort(), "9");
    // Return stores the pair, as both fields are filled. From here on a manual address is in use.
    ASSERT_TRUE(driver.execute("return").ok);
    ASSERT_TRUE(showRow(settings, options.computerName));
    // The touch is delivered, so the press returns true. The refusal shows in the settings staying
    // open and in no resolving being started.
    EXPECT_TRUE(driver.press(options.computerName));
    EXPECT_TRUE(settingsOpen());
    EXPECT_NE(hub().client()->bonjourStatus(), Client::BonjourStatus::Resolving);

    // Clearing both fields and pressing Return stores two empty texts, which ends the use of the
    // manual address and makes the row pickable again.
    fill(Settings::kAddressLabel, settings.txtIP(), "");
    fill(Settings::kPortLabel, settings.txtPort(), "");
    ASSERT_TRUE(driver.execute("return").ok);
    // The row is scrolled into view again, since it has to be on screen for the press that
    // follows.
    ASSERT_TRUE(showRow(settings, options.computerName));
    EXPECT_TRUE(driver.press(options.computerName));
    EXPECT_FALSE(settingsOpen()) << "picking a server closes the settings";
    ASSERT_TRUE(connected());
    EXPECT_TRUE(sim.waitFor({"CONNECT", "..."}));

    // Opened again, the list marks the computer the app is connected to.
    auto& again = openSettings();
    // The settings have been opened anew, so the name is waited for again before its row is looked
    // up.
    ASSERT_TRUE(pumpUntil([&] { return listed(again, options.computerName); }));
    const auto cell = showRow(again, options.computerName);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->accessoryType(), pf::TableViewCellAccessoryType::Checkmark);
}

// --- Manual address ------------------------------------------------------------------------

TEST_F(ServerSettingsTest, OnlyCompleteAddressesAreStoredAndHalfOnesKeepTheirTyping) {
    enum class Act { Return, Done };
    // In the stored columns, no value means the key must still be missing, and an empty text means
    // it must have been written as empty. Comparing the optionals keeps the two results apart.
    struct Case {
        const char* what;
        std::optional<std::pair<std::string, std::string>> before;  // the stored pair
        std::string ip, port;                                       // what the fields end up showing
        Act act;
        std::string alert;                                          // the alert Done shows, if any
        std::optional<std::string> storedIP, storedPort;
    };
    const std::pair<std::string, std::string> office{"192.168.1.2", "5000"};
    const std::vector<Case> cases = {
        {"address without port, Return", std::nullopt, "10.0.0.5", "", Act::Return, "", std::nullopt, std::nullopt},
        {"port removed from a stored pair, Return", office, "192.168.1.2", "", Act::Return, "", office.first,
         office.second},
        {"port without address, Return", std::nullopt, "", "9099", Act::Return, "", std::nullopt, std::nullopt},
        {"both, Return", std::nullopt, "10.0.0.5", "9099", Act::Return, "", "10.0.0.5", "9099"},
        {"both cleared, Return", office, "", "", Act::Return, "", "", ""},
        {"address without port, Done", std::nullopt, "10.0.0.5", "", Act::Done, Settings::kMissingPortTitle,
         std::nullopt, std::nullopt},
        {"port without address, Done", office, "", "5000", Act::Done, Settings::kMissingIPTitle, office.first,
         office.second},
        {"neither, Done", std::nullopt, "", "", Act::Done, "", "", ""},
    };
    browse = false;
    launchApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = defaults();
        store.removeObjectForKey(ClientSettings::kUseIP);
        store.removeObjectForKey(ClientSettings::kUsePort);
        if (c.before) {
            store.setObject(c.before->first, ClientSettings::kUseIP);
            store.setObject(c.before->second, ClientSettings::kUsePort);
        }
        // Opened after the store is prepared, so that the screen starts from this case's pair.
        auto& settings = openSettings();
        fill(Settings::kAddressLabel, settings.txtIP(), c.ip);
        fill(Settings::kPortLabel, settings.txtPort(), c.port);
        if (c.act == Act::Return) {
            ASSERT_TRUE(driver.execute("return").ok);
        } else {
            ASSERT_TRUE(driver.press(Settings::kDoneLabel));
        }
        // Compared for the Return cases too: a half address entered with Return must not bring up
        // an alert.
        EXPECT_EQ(frontAlert(), c.alert);
        if (!c.alert.empty()) {
            // The alert is answered so that none is left over when the next round reads the front
            // alert.
            ASSERT_TRUE(driver.answerAlert("OK"));
        }
        // Only a Done without an alert closes the settings. In the table that is the last case,
        // with both fields empty.
        EXPECT_EQ(settingsOpen(), c.act == Act::Return || !c.alert.empty());
        EXPECT_EQ(stored(ClientSettings::kUseIP), c.storedIP);
        EXPECT_EQ(stored(ClientSettings::kUsePort), c.storedPort);
        EXPECT_EQ(settings.txtIP()->text(), c.ip) << "the fields keep what was typed";
        EXPECT_EQ(settings.txtPort()->text(), c.port);
        closeSettings();
    }
}

// Typing moves the list up out of the keyboard's way; leaving the tab ends the typing, and
// the list must be back where it can be reached when the tab shows again.
TEST_F(ServerSettingsTest, LeavingTheFieldsForAnotherTabOrTheHistoryEndsTheTyping) {
    browse = false;
    launchApp();
    auto& settings = openSettings();
    // Shows that the row can be reached before any typing, so that the failed press further down
    // can be put down to the list having moved.
    ASSERT_TRUE(driver.press(Settings::kSearchingForServices));
    fill(Settings::kAddressLabel, settings.txtIP(), "10.0.0.5");
    EXPECT_FALSE(driver.press(Settings::kSearchingForServices)) << "moved up while typing";
    // Switching tabs without Return is the point here: the typing has to end by itself, and the
    // text has to stay in the field.
    ASSERT_TRUE(driver.press("Options"));
    EXPECT_FALSE(pf::Application::shared().keyboard().isVisible());
    ASSERT_TRUE(driver.press("Server"));
    pf::Application::shared().updateDisplay();
    EXPECT_TRUE(driver.press(Settings::kSearchingForServices));
    EXPECT_EQ(settings.txtIP()->text(), "10.0.0.5");

    // The history over the tab ends the typing too: no keyboard over its buttons, no typing
    // into the field under it.
    fill(Settings::kAddressLabel, settings.txtIP(), "10.0.0.5");
    ASSERT_TRUE(driver.press(Settings::kHistoryLabel));
    ASSERT_TRUE(settings.connectionHistoryController());
    EXPECT_FALSE(pf::Application::shared().keyboard().isVisible());
    // A refused key shows that no field is taking input any more. The unchanged address after it
    // shows that the 7 did not reach the field under the history.
    EXPECT_FALSE(pf::Application::shared().keyboard().type("7"));
    EXPECT_EQ(settings.txtIP()->text(), "10.0.0.5");
    ASSERT_TRUE(driver.press(ConnectionHistoryController::kDoneButtonLabel));
    pf::Application::shared().updateDisplay();
    EXPECT_TRUE(driver.press(Settings::kSearchingForServices));

    // Typing again moves it up and Return down as ever.
    fill(Settings::kPortLabel, settings.txtPort(), "9099");
    EXPECT_FALSE(driver.press(Settings::kSearchingForServices));
    ASSERT_TRUE(driver.execute("return").ok);
    // The list has to be laid out in its lowered position before the driver looks for the row
    // again.
    pf::Application::shared().updateDisplay();
    EXPECT_TRUE(driver.press(Settings::kSearchingForServices));
    EXPECT_EQ(stored(ClientSettings::kUseIP), "10.0.0.5");
    EXPECT_EQ(stored(ClientSettings::kUsePort), "9099");
    closeSettings();
}

TEST_F(ServerSettingsTest, DoneWithACompleteAddressConnectsThere) {
    // Started without DNS-SD options, as the app reaches it through the typed address and port
    // alone.
    pf::test::DesktopSim sim;
    browse = false;
    launchApp();
    // Typed while the launch's attempt still holds off another start (no time passes).
    auto& settings = openSettings();
    fill(Settings::kAddressLabel, settings.txtIP(), "127.0.0.1");
    fill(Settings::kPortLabel, settings.txtPort(), std::to_string(sim.tcpPort()));
    // One press has to do three things, checked in turn below: store the pair, close the settings
    // and connect to the address.
    ASSERT_TRUE(driver.press(Settings::kDoneLabel));
    EXPECT_FALSE(settingsOpen());
    EXPECT_EQ(stored(ClientSettings::kUsePort), std::to_string(sim.tcpPort()));
    ASSERT_TRUE(connected());
    EXPECT_TRUE(sim.waitFor({"CONNECT", "..."}));
}

// --- Switches and lights -------------------------------------------------------------------

TEST_F(ServerSettingsTest, SwitchesStartAndStopTheLinksAndStoreTheirSettings) {
    // One press and the state expected after it. The steps build on each other: every switch keeps
    // the position the step before left it in.
    struct Step {
        const char* press;
        bool bluetoothRunningBefore;  // set by the test, to see whether the search re-decides
        bool usbRunning, bluetoothRunning;
        bool peerToPeerStored, usbStored;
        std::string alert;
    };
    // The starting value of the Bluetooth link is what makes a decision visible. When USB goes on,
    // both other switches are off, so a new decision would stop the link; it starts as running and
    // must stay so. When USB goes off, it starts as running again and must end up stopped.
    const std::vector<Step> steps = {
        {Settings::kBluetoothLabel, false, false, true, false, false, ""},
        {Settings::kBluetoothLabel, true, false, false, false, false, ""},
        {Settings::kPeerToPeerLabel, false, false, true, true, false, Settings::kEnablePeerToPeer},
        {Settings::kPeerToPeerLabel, true, false, false, false, false, Settings::kDisablePeerToPeer},
        // Turning USB on leaves the search and the Bluetooth LE decision alone ...
        {Settings::kUSBLabel, true, true, true, false, true, Settings::kEnableUSB},
        // ... turning it off restarts both (both switches off: Bluetooth LE stops).
        {Settings::kUSBLabel, true, false, false, false, false, Settings::kDisableUSB},
    };
    browse = false;
    launchApp();
    auto& settings = openSettings();
    EXPECT_TRUE(settings.usbRefreshButton()->isHidden());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(std::to_string(i) + ": " + step.press);
        // Set behind the client's back just before the press, so that the value read afterwards
        // shows whether this press changed the link.
        bluetooth->running = step.bluetoothRunningBefore;
        ASSERT_TRUE(driver.press(step.press));
        EXPECT_EQ(usb->running, step.usbRunning);
        EXPECT_EQ(bluetooth->running, step.bluetoothRunning);
        EXPECT_EQ(defaults().boolForKey(ClientSettings::kIncludesPeerToPeer), step.peerToPeerStored);
        EXPECT_EQ(defaults().boolForKey(ClientSettings::kIncludesUSB), step.usbStored);
        // The refresh button is there exactly while USB is switched on.
        EXPECT_EQ(settings.usbRefreshButton()->isHidden(), !step.usbStored);
        EXPECT_EQ(frontAlert(), step.alert);
        if (!step.alert.empty()) {
            // The alert has to go before the next press. The two steps for the Bluetooth switch
            // show none.
            ASSERT_TRUE(driver.answerAlert("OK"));
        }
    }
    // The Bluetooth switch is not stored: it starts off each time the settings open.
    ASSERT_TRUE(driver.press(Settings::kBluetoothLabel));
    closeSettings();
    auto& again = openSettings();
    EXPECT_FALSE(again.includeBluetoothSwitch()->isOn());
}

TEST_F(ServerSettingsTest, TheLightsFollowTheClientsLinks) {
    pf::test::DesktopSim sim;
    browse = false;
    launchApp();
    const auto client = hub().client();
    auto& settings = openSettings();
    // The order of the three is ordinary Wi-Fi, peer-to-peer, USB, as the steps below light them.
    EXPECT_EQ(settings.lights(), (Lights{Light::Red, Light::Red, Light::Red})) << "nothing is up";

    // Bluetooth LE alone: the peer-to-peer light is half on.
    bluetooth->subscriber = true;
    ASSERT_TRUE(driver.press(Settings::kBluetoothLabel));
    // The client is told that it is connected, with no simulator involved, so that Bluetooth LE is
    // the only link the lights can find.
    client->setConnected(true);
    // The lights do not change with setConnected() alone in this test. They are worked out when
    // this call asks for it.
    settings.setConnectedLights();
    EXPECT_EQ(settings.lights(), (Lights{Light::Red, Light::Yellow, Light::Red}));
    // Undone before the real connection is made, so that the wait for connected() below cannot be
    // met by the value set by hand.
    client->setConnected(false);

    // Ordinary Wi-Fi outranks the peer-to-peer links.
    connectTo(sim);
    // The app is already running, so the hub has to be told to take up the settings that
    // connectTo() changed.
    hub().applyPrefsToView();
    ASSERT_TRUE(connected());
    settings.setConnectedLights();
    // The Bluetooth subscriber is still there, yet its light is red: the peer-to-peer light gives
    // way as soon as Wi-Fi carries the connection.
    EXPECT_EQ(settings.lights(), (Lights{Light::Green, Light::Red, Light::Red}));

    // A connected USB channel outranks everything; the lights look again 1 s after the switch.
    usb->connected = true;
    // The channel is marked as connected before the switch goes on, so that it is there to be
    // found when the delayed look at the lights comes.
    ASSERT_TRUE(driver.press(Settings::kUSBLabel));
    ASSERT_TRUE(driver.answerAlert("OK"));
    // No time has passed on the manual clock, so the lights still show the state before the
    // switch.
    EXPECT_EQ(settings.lights(), (Lights{Light::Green, Light::Red, Light::Red}));
    driver.wait(Settings::kUSBLightsDelay);
    EXPECT_EQ(settings.lights(), (Lights{Light::Red, Light::Red, Light::Green}));

    // A refresh still due when the settings close does not come.
    const auto kept = openPreferences()->getServerSettingsViewController();
    ASSERT_TRUE(driver.press(Settings::kUSBRefreshLabel));
    // Changed after the refresh was asked for. A refresh that still came would find no USB channel
    // and turn the third light from green, so the unchanged lights show that it was dropped.
    usb->connected = false;
    closeSettings();
    driver.wait(Settings::kRefreshLightsDelay);
    EXPECT_EQ(kept->lights(), (Lights{Light::Red, Light::Red, Light::Green}));
}

TEST_F(ServerSettingsTest, TheWiFiLineSaysWhetherWiFiIsThere) {
    // The version line shows the version a person knows, not the build, whichever bundle is
    // the main one; a bundle without one shows no line.
    const struct {
        bool wifi;
        pf::Dictionary info;
        std::string versionLine;
    } cases[] = {
        {true, {{"CFBundleVersion", "4.5.6"}, {"CFBundleShortVersionString", "4.5"}}, "Version: 4.5"},
        {false, {{"CFBundleVersion", "4.5.6"}}, ""},
    };
    // The main bundle is global, so it is put back in a destructor. That also runs when a failed
    // ASSERT or an exception ends the test early.
    struct Restore {
        ~Restore() { pf::Bundle::setMainBundle(nullptr); }
    } restore;
    for (const auto& c : cases) {
        // A copy for the closure below, which the client may call at a later time.
        const bool wifi = c.wifi;
        SCOPED_TRACE(wifi);
        pf::Bundle::setMainBundle(std::make_shared<const pf::Bundle>("/nonexistent", c.info));
        browse = false;
        // Builds the environment itself instead of using launchApp(), because the Wi-Fi answer has
        // to be replaced before the environment is moved into the delegate.
        auto env = environment();
        env.client.localWiFiReachable = [wifi] { return wifi; };
        env.surfaces.preferences = standardSurfaces().preferences;
        delegate = std::make_shared<MainAppDelegate>(std::move(env), recordingServices(services));
        app->setDelegate(delegate);
        app->launch();
        auto& settings = openSettings();
        EXPECT_EQ(settings.reachabilityStatusTitle()->text(), wifi ? Settings::kWiFiTitle : Settings::kNoWiFiTitle);
        EXPECT_EQ(settings.reachabilityStatusDetail()->text(), wifi ? "" : Settings::kNoWiFiDetail);
        // The second bundle has the build 4.5.6 but no short version. The line must then be empty
        // and must not fall back to the build.
        EXPECT_EQ(settings.versionLabel()->text(), c.versionLine);
        closeSettings();
        // Each round launches from scratch. The old delegate is released first, then a new
        // application takes the old one's place as the shared one.
        delegate.reset();
        app = std::make_shared<pf::Application>();
        pf::Application::setShared(app);
    }
}

// --- Connection history --------------------------------------------------------------------

TEST_F(ServerSettingsTest, ALoginEntersTheComputerInTheHistory) {
    pf::test::DesktopSim::Options options;
    options.computerName = unique("history");
    pf::test::DesktopSim sim(options);
    // Comes before the launch, so that the attempt made at launch finds this simulator and no
    // screen has to be worked to connect.
    connectTo(sim);
    browse = false;
    launchApp();
    ASSERT_TRUE(connected());
    // The entry may be written a little after the connection is up, so the test waits for the list
    // to exist before it opens the history.
    ASSERT_TRUE(pumpUntil([&] { return defaults().arrayForKey(ClientSettings::kServerHistory).has_value(); }));

    auto& settings = openSettings();
    ASSERT_TRUE(driver.press(Settings::kHistoryLabel));
    ASSERT_TRUE(settings.connectionHistoryController());
    pf::Application::shared().updateDisplay();
    EXPECT_TRUE(driver.findByAccessibilityLabel(options.computerName));
}

// Without an address the key is left out altogether, not stored as empty. Lists are compared as
// whole dictionaries, so expected entries are built here as well to match field by field.
pf::Dictionary entry(const std::string& name, std::optional<std::string> mac) {
    pf::Dictionary d{{"Name", name}, {"OS", "MAC"}};
    if (mac) d["MACAddress"] = *mac;
    return d;
}

TEST_F(ServerSettingsTest, HistoryEntriesAreDeletedInEditingMode) {
    set(ClientSettings::kServerHistory, pf::Array{entry("Office", "00:11:22:33:44:55"), entry("Den", std::nullopt)});
    const auto history = launchIntoHistory();
    ASSERT_TRUE(history);
    ASSERT_TRUE(driver.press(ConnectionHistoryController::kEditButtonLabel));
    EXPECT_TRUE(history->tableView()->isEditing());
    EXPECT_EQ(history->buttonEditOn()->currentTitle(), "Done");

    // Row 0 is Office. Once it is gone Den moves up, which is why the second deletion uses the
    // same path {0, 0}.
    ASSERT_TRUE(history->tableView()->commitDeletion({0, 0}));
    EXPECT_EQ(defaults().arrayForKey(ClientSettings::kServerHistory), (pf::Array{entry("Den", std::nullopt)}));
    ASSERT_TRUE(history->tableView()->commitDeletion({0, 0}));
    // The key stays and holds an empty array. A removed key would give no value and fail the
    // comparison.
    EXPECT_EQ(defaults().arrayForKey(ClientSettings::kServerHistory), pf::Array{}) << "the last one leaves an empty list";
    EXPECT_EQ(history->tableView()->numberOfRowsInSection(0), 0);

    // The button is still found by the label used before, although its title now reads Done. The
    // label used to find it does not follow the title.
    ASSERT_TRUE(driver.press(ConnectionHistoryController::kEditButtonLabel));
    EXPECT_FALSE(history->tableView()->isEditing());
    EXPECT_EQ(history->buttonEditOn()->currentTitle(), "Edit");
    // This is the button that closes the history, not the edit button that carried the title Done
    // a moment ago.
    ASSERT_TRUE(driver.press(ConnectionHistoryController::kDoneButtonLabel));
    EXPECT_FALSE(openPreferences()->getServerSettingsViewController()->connectionHistoryController());
}

// A login while the history is open rewrites the stored list (a full one drops its oldest):
// a delete or a tap still acts on the row the user sees.
TEST_F(ServerSettingsTest, RowsActOnTheEntryShownWhenTheStoredHistoryChanges) {
    const std::string mac = "00:1A:2B:3C:4D:5E";
    set(ClientSettings::kServerHistory, pf::Array{entry("Old", std::nullopt), entry("Study", mac)});
    set(ClientSettings::kAutoWakeServerOn, false);
    const auto history = launchIntoHistory();
    ASSERT_TRUE(history);

    set(ClientSettings::kServerHistory, pf::Array{entry("Study", mac), entry("Den", std::nullopt)});
    // The screen still shows Old in row 0, while the stored list now has Study there. Deleting by
    // position would remove Study. Old is no longer stored, so the deletion leaves the stored list
    // as it is.
    ASSERT_TRUE(history->tableView()->commitDeletion({0, 0})) << "Old";
    EXPECT_EQ(defaults().arrayForKey(ClientSettings::kServerHistory),
              (pf::Array{entry("Study", mac), entry("Den", std::nullopt)}));
    pf::Application::shared().updateDisplay();
    // Tapped by name after the deletion, and the packet below has to carry the address of Study.
    ASSERT_TRUE(driver.press("Study"));
    std::optional<std::vector<std::uint8_t>> packet;
    // The packet comes through a socket, so the condition polls for it and keeps it in the same
    // step.
    ASSERT_TRUE(pumpUntil([&] { return (packet = wakeListener.receive()).has_value(); }));
    const auto expected = WakeOnLan::magicPacket(*WakeOnLan().parseHardwareAddress(mac));
    EXPECT_EQ(*packet, std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

// A login to a computer shown rewrites its entry (a new date, perhaps a new address): deleting
// the row deletes that computer's entry as it is now.
TEST_F(ServerSettingsTest, ADeletedRowTakesItsComputersEntryThatALoginRewrote) {
    auto shown = entry("Study", "00:1A:2B:3C:4D:5E");
    shown["Date"] = "2020-01-01 00:00:00 +0000";
    set(ClientSettings::kServerHistory, pf::Array{shown, entry("Den", std::nullopt)});
    const auto history = launchIntoHistory();
    ASSERT_TRUE(history);

    // Both the date and the last byte of the address differ from the row shown (5E became 5F).
    // Neither the whole entry nor its address would match any more, and the name is what still
    // ties the row to it.
    auto rewritten = entry("Study", "00:1A:2B:3C:4D:5F");
    rewritten["Date"] = "2020-01-02 00:00:00 +0000";
    set(ClientSettings::kServerHistory, pf::Array{rewritten, entry("Den", std::nullopt)});
    ASSERT_TRUE(history->tableView()->commitDeletion({0, 0}));
    // Den has to survive, so what goes is the rewritten Study entry and nothing else.
    EXPECT_EQ(defaults().arrayForKey(ClientSettings::kServerHistory), (pf::Array{entry("Den", std::nullopt)}));
}

TEST_F(ServerSettingsTest, ATappedEntryWakesThatComputerAndClosesTheHistory) {
    // Mixed upper and lower case on purpose: the parser has to accept both.
    const std::string mac = "00:1A:2b:3C:4d:5E";
    // Only the last one has an address to wake: the first packet to arrive must be its.
    set(ClientSettings::kServerHistory, pf::Array{entry("Short", "00:11:22"), entry("None", std::nullopt),
                                                  entry("Bad", "00:11:22:33:44:zz"), entry("Study", mac)});
    set(ClientSettings::kAutoWakeServerOn, false);
    browse = false;
    launchApp();
    auto& settings = openSettings();
    // The history is opened anew for each name, because a tap closes it. The first three cannot
    // give an address: one has three bytes, one has no address at all and one ends in zz, which is
    // not hexadecimal.
    for (const char* name : {"Short", "None", "Bad", "Study"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(driver.press(Settings::kHistoryLabel));
        ASSERT_TRUE(settings.connectionHistoryController());
        pf::Application::shared().updateDisplay();
        ASSERT_TRUE(driver.press(name));
        EXPECT_FALSE(settings.connectionHistoryController()) << "the history closes whatever happened";
    }
    std::optional<std::vector<std::uint8_t>> packet;
    ASSERT_TRUE(pumpUntil([&] { return (packet = wakeListener.receive()).has_value(); }));
    const auto address = WakeOnLan().parseHardwareAddress(mac);
    // Checked before it is dereferenced, as reading an empty optional is undefined.
    ASSERT_TRUE(address);
    const auto expected = WakeOnLan::magicPacket(*address);
    EXPECT_EQ(*packet, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_TRUE(settingsOpen()) << "waking leaves the settings open";
}

// --- The container -------------------------------------------------------------------------

TEST_F(ServerSettingsTest, TheContainerShowsTheTabsItHasAndDoneOnAnyTabSavesThemAll) {
    // Kept by the test as well as by the container, so that its counters can be read after the
    // settings have closed.
    auto options = std::make_shared<RecordingOptionsTab>();
    // Stands in for the standard factory and fills only two of the tabs. The container must then
    // show these two and leave out the rest.
    preferences = [options](std::weak_ptr<PreferencesHost> host, HubSurfaceFactories::Handler handler,
                            std::shared_ptr<Client> client) {
        PreferencesViewController::Tabs tabs;
        tabs.server = std::make_shared<ServerSettingsViewController>();
        tabs.server->setClient(client);
        tabs.options = options;
        auto container = std::make_shared<PreferencesViewController>(std::move(tabs));
        container->setDelegate(std::move(host));
        container->setProtocolHandler(handler);
        return container;
    };
    browse = false;
    launchApp();
    auto& settings = openSettings();
    const auto container = openPreferences();
    std::vector<std::string> titles;
    for (const auto& item : container->tabBar()->items()) titles.push_back(item->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Server", "Options"}));
    EXPECT_EQ(container->activeController(), container->getServerSettingsViewController());
    // The container has to pass on to its tabs the handler it was given. The tab holds it weakly,
    // so it is locked for the comparison.
    EXPECT_EQ(options->handler.lock(), hub().protocolHandler());

    // Neither field is finished with Return, so storing the pair is left to the Done on the other
    // tab.
    fill(Settings::kAddressLabel, settings.txtIP(), "10.1.2.3");
    fill(Settings::kPortLabel, settings.txtPort(), "7000");
    ASSERT_TRUE(driver.press("Options"));
    EXPECT_EQ(container->activeController(), options);
    EXPECT_FALSE(settings.view()->superview()) << "one tab at a time";

    // The options tab's Done; the tab shown hears that the settings go.
    ASSERT_TRUE(options->delegate.lock());
    EXPECT_EQ(options->disappearances, 0);
    // Called straight on the delegate that the container gave the tab, which is the path a tab's
    // Done takes to the container.
    options->delegate.lock()->doneClicked();
    EXPECT_EQ(options->disappearances, 1);
    EXPECT_EQ(options->saves, 1);
    // The server tab was not on screen when Done came, yet its typed pair is stored: the container
    // saves every tab and not just the active one.
    EXPECT_EQ(stored(ClientSettings::kUseIP), "10.1.2.3");
    EXPECT_EQ(stored(ClientSettings::kUsePort), "7000");
    EXPECT_FALSE(settingsOpen());
    EXPECT_EQ(hub().client()->bonjourStatus(), Client::BonjourStatus::Done);
}

// The stylus chooser belongs to the options tab: another tab hides it, and back on Options it
// is there and answers, rather than lying hidden under the tab with the Stylus button dead.
TEST_F(ServerSettingsTest, TheStylusChooserGoesAndComesBackWithTheOptionsTab) {
    browse = false;
    set(ShellSettings::kStylusTypeID, 0);
    launchApp();
    auto& settings = openSettings();
    const auto container = openPreferences();
    ASSERT_TRUE(driver.press("Options"));
    const auto options = std::dynamic_pointer_cast<OptionsViewController>(container->activeController());
    ASSERT_TRUE(options);
    // The Stylus row is in section 4 and may lie below the visible part, so it is scrolled into
    // view and laid out before the press.
    const auto pressStylus = [&] {
        options->tableView()->scrollToRowAtIndexPath({4, 0}, pf::TableViewScrollPosition::Middle, false);
        pf::Application::shared().updateDisplay();
        return driver.press("Stylus");
    };
    ASSERT_TRUE(pressStylus());
    ASSERT_TRUE(options->stylusSelector());
    EXPECT_TRUE(driver.showsEntry("Pencil"));

    // Each round leaves for a different tab and then picks a different stylus. The stored type
    // therefore has to change each time, from 0 to 2 and then to 5, so an earlier choice cannot
    // pass for a new one.
    const struct {
        const char* tab;
        const char* choice;
        std::int64_t type;
    } rounds[] = {{"Server", "Quill Touch", 2}, {"Support", "Pencil", 5}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.tab);
        ASSERT_TRUE(driver.press(round.tab));
        // The name of the choice must not be on screen while another tab is shown, so the chooser
        // is really gone and not just covered.
        EXPECT_FALSE(driver.showsEntry(round.choice));
        ASSERT_TRUE(driver.press("Options"));
        EXPECT_TRUE(options->stylusSelector());
        // Pressing an entry proves that the chooser takes touches again after coming back, which
        // its mere existence would not show.
        ASSERT_TRUE(driver.press(round.choice));
        EXPECT_EQ(defaults().integerForKey(ShellSettings::kStylusTypeID), round.type);
    }
    // The server tab still answers its own controls.
    ASSERT_TRUE(driver.press("Server"));
    ASSERT_TRUE(driver.press(Settings::kBluetoothLabel));
    EXPECT_TRUE(settings.includeBluetoothSwitch()->isOn());
    ASSERT_TRUE(driver.press("Options"));
    options->stylusSelector()->buttonDone();
    EXPECT_FALSE(options->stylusSelector());
    // The last round picked Pencil, so the button has to carry that title once the chooser is
    // closed.
    EXPECT_EQ(options->stylusButton()->currentTitle(), "Pencil");
    // Closing the chooser with its own Done must leave the button working, so that it opens again.
    ASSERT_TRUE(pressStylus());
    EXPECT_TRUE(options->stylusSelector());
    closeSettings();
}

TEST_F(ServerSettingsTest, TheAppsSettingsHaveTheirThreeTabsAndOpenAnewEachTime) {
    browse = false;
    launchApp();
    auto& first = openSettings();
    const auto container = openPreferences();
    ASSERT_EQ(container->tabBar()->items().size(), 3u);
    EXPECT_EQ(container->tabBar()->items()[0]->title(), "Server");
    EXPECT_EQ(container->tabBar()->items()[1]->title(), "Options");
    EXPECT_EQ(container->tabBar()->items()[2]->title(), "Support");
    // Switched on before closing, so that settings which kept their old controls would be noticed
    // by the last check.
    ASSERT_TRUE(driver.press(Settings::kBluetoothLabel));
    ASSERT_TRUE(driver.press(Settings::kDoneLabel));
    EXPECT_FALSE(settingsOpen());
    auto& second = openSettings();
    EXPECT_NE(&first, &second);
    EXPECT_FALSE(second.includeBluetoothSwitch()->isOn());
}

} // namespace
} // namespace trevlin::test
