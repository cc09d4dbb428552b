// Inbound records of the protocol handler: the login reply in all its forms and what it
// stores where, the password prompt, ServerHistory, per-computer settings, the mode switch,
// the small records, pushed files, and records cut short or malformed.

#include <gtest/gtest.h>

#include "Classes/connection/ServerPasswords.h"
#include "Classes/connection/Utils.h"
#include "platform/storage/FileUtil.h"
#include "platform/ui/Keyboard.h"
#include "tests/connection/HandlerFixture.h"

namespace trevlin::test {
namespace {

using Strings = std::vector<std::string>;

// Holds only while a test has not moved the clock; the history test that advances it by 61 seconds
// spells out its own date.
constexpr const char* kHistoryDate = "2020-01-01 00:00:00 +0000";  // the manual clock's wall time

// Gives nullopt for a value that is not a string, so comparing a missing or differently typed
// entry with a literal fails the check instead of dereferencing a null pointer.
std::optional<std::string> text(const pf::Value& value) {
    if (const auto* s = value.asString()) return *s;
    return std::nullopt;
}

// --- Login reply -----------------------------------------------------------------------------

struct LoginCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and use
    // only letters, digits and underscores.
    const char* name;
    const char* record;
    // 1 for WIN; 0 for MAC and also for a system word the handler does not know, such as BSD.
    int osid;
    // nullopt when the reply carries no address; the test then expects no history at all and no
    // address key in the group store.
    std::optional<std::string> macAddress;  // in ServerHistory and the app-group store
    // Stays empty unless the reply has an eighth field.
    std::string osVersion;                  // on the Client
    std::optional<std::string> notice;      // the version alert's message
};

class LoginReplyTest : public HandlerFixture, public testing::WithParamInterface<LoginCase> {};

// The settings are filled in before the record arrives, because handling the reply is what copies
// the fixed address to the group store and turns the clipboard setting into an option for the
// server. Each case runs on a fresh fixture, so no history or notice flag carries over from
// another form.
TEST_P(LoginReplyTest, LogsInAndStoresWhatTheFormCarries) {
    const LoginCase& c = GetParam();
    defaults().setObject("10.0.0.9", ClientSettings::kUseIP);
    defaults().setObject("9099", ClientSettings::kUsePort);
    defaults().setBool(true, "ClipboardSyncOn");
    receive(c.record);

    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->getServerName(), "Desk");
    EXPECT_EQ(client->OSTypeID(), c.osid);
    EXPECT_EQ(client->OSVersionString(), c.osVersion);
    EXPECT_EQ(handler->OSTypeID(), c.osid);

    EXPECT_EQ(defaults().stringForKey("ComputerName"), "Desk");
    EXPECT_EQ(defaults().integerForKey("OSID"), c.osid);
    const auto history = defaults().arrayForKey("ServerHistory");
    if (c.macAddress) {
        ASSERT_TRUE(history);
        // "CONNECTED|YES|" is 14 characters long, so the three characters from offset 14 are the
        // system word, for example MAC. A new row in the table that has an address must keep to
        // YES and a three-letter system, or this expectation reads the wrong text.
        EXPECT_EQ(*history, (pf::Array{pf::Dictionary{{"Name", "Desk"},
                                                      {"MACAddress", *c.macAddress},
                                                      {"OS", std::string(c.record).substr(14, 3)},
                                                      {"Date", kHistoryDate}}}));
    } else {
        EXPECT_FALSE(history);
    }

    // What the widget reads.
    EXPECT_EQ(group().stringForKey("LastConnectedComputerName"), "Desk");
    // No setIP call comes before the login here, so the host is expected as an empty string and
    // the port as 0. The fixed address is stored apart from them, under its own two keys.
    EXPECT_EQ(group().stringForKey("LastConnectedHost"), "");
    EXPECT_EQ(group().integerForKey("LastConnectedPort"), 0);
    EXPECT_EQ(group().stringForKey("LastConnectedMacAddress"), c.macAddress);
    EXPECT_EQ(group().stringForKey("UseIP"), "10.0.0.9");
    EXPECT_EQ(group().stringForKey("UsePort"), "9099");

    // The Client's logged-in call reached the dock; the options follow the login.
    EXPECT_EQ(log.calls, Strings{"startLoading"});
    // The order is checked too: the presentation option goes first, then the clipboard option,
    // which is 1 because ClipboardSyncOn was set to true above.
    EXPECT_EQ(sender->sent, (Strings{"SETOPTION|PRESENTATION|1", "SETOPTION|CLIPBOARDSYNC|1"}));
    EXPECT_TRUE(handler->clipboardSyncOn());
    if (c.notice) {
        // The expected text begins with the separator because the title in front of it is empty.
        EXPECT_EQ(alertTexts(), Strings{" | " + *c.notice});
    } else {
        EXPECT_TRUE(alerts().empty());
    }
}

// The forms differ by field count. Four fields carry no address, six add it, the seventh is a
// version number and the eighth the system's version text. A seventh field of 6 brings no notice,
// 5 brings the older-server message and 7 the older-app message.
INSTANTIATE_TEST_SUITE_P(
    Forms, LoginReplyTest,
    testing::Values(
        LoginCase{"four_fields_windows", "CONNECTED|YES|WIN|Desk", 1, std::nullopt, "", std::nullopt},
        LoginCase{"unknown_system_keeps_mac", "CONNECTED|YES|BSD|Desk", 0, std::nullopt, "", std::nullopt},
        LoginCase{"six_fields", "CONNECTED|YES|MAC|Desk|10.0.0.2|AA:BB:CC:DD:EE:FF", 0, "AA:BB:CC:DD:EE:FF", "",
                  std::nullopt},
        LoginCase{"seven_fields_same_version", "CONNECTED|YES|WIN|Desk|10.0.0.2|AA:01|6", 1, "AA:01", "",
                  std::nullopt},
        LoginCase{"seven_fields_older_server", "CONNECTED|YES|MAC|Desk|10.0.0.2|AA:01|5", 0, "AA:01", "",
                  CorvaneProtocolHandler::kMsgOlderServer},
        LoginCase{"eight_fields_newer_server", "CONNECTED|YES|MAC|Desk|10.0.0.2|AA:01|7|14.1", 0, "AA:01", "14.1",
                  CorvaneProtocolHandler::kMsgOlderApp}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixed address counts only as a pair. The group store starts with old values for both keys,
// so the test shows that a login with half a pair deletes them, not merely that it writes nothing
// new.
TEST_F(HandlerFixture, WithoutFixedAddressTheWidgetsAddressKeysAreRemoved) {
    group().setObject("10.0.0.9", ClientSettings::kUseIP);
    group().setObject("9099", ClientSettings::kUsePort);
    defaults().setObject("10.0.0.9", ClientSettings::kUseIP);  // a port is missing
    receive("CONNECTED|YES|MAC|Desk");
    EXPECT_FALSE(group().objectForKey(ClientSettings::kUseIP).asString());
    EXPECT_FALSE(group().objectForKey(ClientSettings::kUsePort).asString());
}

// The notice is remembered under a key made from 6 and the computer's name, not from the server's
// version. The third login, with version 4, therefore stays silent although 5 was the version
// announced. Laptop has a key of its own, so it gets its own notice, and both alerts are then
// still in the list.
TEST_F(HandlerFixture, VersionNoticeShowsOncePerComputer) {
    receive("CONNECTED|YES|MAC|Desk|a|m|5");
    receive("CONNECTED|YES|MAC|Desk|a|m|5");
    receive("CONNECTED|YES|MAC|Desk|a|m|4");
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_TRUE(defaults().boolForKey("UPDATE_6_Desk"));
    receive("CONNECTED|YES|MAC|Laptop|a|m|5");
    EXPECT_EQ(alertTexts(), (Strings{std::string(" | ") + CorvaneProtocolHandler::kMsgOlderServer,
                                     std::string(" | ") + CorvaneProtocolHandler::kMsgOlderServer}));
}

// Entries are matched by computer name. The second Desk login changes the address from AA:01 to
// AA:99 and moves the date on by 61 seconds, to 00:01:01, but the entry stays at index 0 and
// Laptop at index 1.
TEST_F(HandlerFixture, ServerHistoryKeepsOneEntryPerComputerWithTheNewestAddress) {
    receive("CONNECTED|YES|MAC|Desk|a|AA:01|6");
    receive("CONNECTED|YES|WIN|Laptop|a|BB:02|6");
    clock.advance(61);
    receive("CONNECTED|YES|MAC|Desk|a|AA:99|6");
    const auto history = defaults().arrayForKey("ServerHistory");
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0], (pf::Value(pf::Dictionary{
                                 {"Name", "Desk"}, {"MACAddress", "AA:99"}, {"OS", "MAC"},
                                 {"Date", "2020-01-01 00:01:01 +0000"}})));
    EXPECT_EQ(text((*history)[1]["Name"]), "Laptop");
    EXPECT_EQ(text((*history)[1]["OS"]), "WIN");
}

// The longest name, address and system text are recorded; one byte more and the login is
// left out of the history (the login itself still succeeds).
TEST_F(HandlerFixture, ServerHistoryRecordsNoFieldLongerThanItsCap) {
    struct Case {
        const char* what;
        std::string os, name, mac;
        bool recorded;
    };
    const std::size_t cap = CorvaneProtocolHandler::kMaxServerHistoryFieldLength;
    const std::string longest(cap, 'n');
    const std::string over(cap + 1, 'n');
    // Each field is tried at exactly the cap and at one byte more while the other two stay short,
    // so a failure points to a single field.
    const Case cases[] = {
        {"longest name", "MAC", longest, "AA:01", true},   {"name one over", "MAC", over, "AA:01", false},
        {"longest address", "MAC", "Desk", longest, true}, {"address one over", "MAC", "Desk", over, false},
        {"longest system", longest, "Desk", "AA:01", true}, {"system one over", over, "Desk", "AA:01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Most cases share the name Desk, so an entry left from the case before would look like
        // one recorded by this case.
        defaults().removeObjectForKey("ServerHistory");
        receive("CONNECTED|YES|" + c.os + "|" + c.name + "|a|" + c.mac + "|6");
        // The cap applies to the history alone: the name is stored as the current computer even
        // when it is one byte too long for an entry.
        EXPECT_EQ(defaults().stringForKey("ComputerName"), c.name);
        const auto history = defaults().arrayForKey("ServerHistory");
        // A missing list and an empty one both count as not recorded. This has to be an ASSERT,
        // since the next check reads the first element.
        ASSERT_EQ(history && !history->empty(), c.recorded);
        if (c.recorded) {
            EXPECT_EQ(text((*history)[0]["Name"]), c.name);
        }
    }
}

// Past the cap the computer logged in to longest ago leaves; logging in again to one already
// there keeps its place in the list and keeps it in the history.
TEST_F(HandlerFixture, ServerHistoryKeepsTheNewestComputersUpToItsCap) {
    const std::size_t cap = CorvaneProtocolHandler::kMaxServerHistoryEntries;
    const auto login = [&](std::size_t n) {
        // The stored dates have a resolution of one second, so every login needs a second of its
        // own for the entries to have an order in time.
        advance(1);
        receive("CONNECTED|YES|MAC|Mac" + std::to_string(n) + "|a|AA:01|6");
    };
    // Fills the list exactly, with Mac0 first. The repeated login to Mac0 then renews its date
    // without adding an entry, which leaves Mac1 as the oldest. One more computer pushes Mac1 out,
    // so the list reads Mac0, Mac2 and so on up to the newcomer at the end.
    for (std::size_t n = 0; n < cap; ++n) login(n);
    login(0);
    auto history = defaults().arrayForKey("ServerHistory");
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), cap);
    EXPECT_EQ(text(history->front()["Name"]), "Mac0");
    login(cap);
    history = defaults().arrayForKey("ServerHistory");
    ASSERT_EQ(history->size(), cap);
    EXPECT_EQ(text((*history)[0]["Name"]), "Mac0");
    EXPECT_EQ(text((*history)[1]["Name"]), "Mac2");
    EXPECT_EQ(text(history->back()["Name"]), "Mac" + std::to_string(cap));
}

// --- Refused login and the password prompt ----------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* record;
    // True when the refusal must open the password prompt; plainAlerts is not looked at in that
    // case.
    bool prompts;
    Strings plainAlerts;
    bool connectionRefusedAlert;  // no reason to tell: the user still learns the connect failed
};

class LoginRefusalTest : public HandlerFixture, public testing::WithParamInterface<RefusalCase> {};

// A password is stored and an accepted login comes first, so that the refusal has a connection to
// end, a password to forget or keep, and the name Desk to show in the prompt.
TEST_P(LoginRefusalTest, LogsOutAndAsksOrTells) {
    const RefusalCase& c = GetParam();
    client->setIP("127.0.0.1", 9, "Desk-host");
    ServerPasswords passwords;
    const auto desk = PasswordServer::address("127.0.0.1", 9);
    passwords.setPasswordFor("old", desk);
    client->loginToServer();  // no stream is open: the record goes nowhere, but carries "old"
    receive("CONNECTED|YES|MAC|Desk");
    ASSERT_TRUE(client->isConnected());
    // Drops the calls made by the accepted login, so that the checks below see only what the
    // refusal caused.
    log.take();

    receive(c.record);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(handler->isPromptingPassword(), c.prompts);
    if (c.prompts) {
        // The refused password is gone from the keychain, and the prompt asks for another.
        EXPECT_FALSE(passwords.passwordFor(desk));
        ASSERT_EQ(alerts().size(), 1u);
        const auto prompt = alerts().front();
        EXPECT_EQ(prompt->title(), "");
        EXPECT_EQ(prompt->message(), "For: Desk");
        EXPECT_EQ(prompt->alertViewStyle(), pf::AlertViewStyle::SecureTextInput);
        EXPECT_EQ(prompt->buttonTitleAtIndex(0), "Cancel");
        EXPECT_EQ(prompt->buttonTitleAtIndex(1), "OK");
        EXPECT_EQ(prompt->tag(), CorvaneProtocolHandler::kPasswordAlertTag);
        EXPECT_EQ(log.calls, Strings{"startShowView|YES"});
    } else {
        // Only a wrong password costs the stored one; after any other refusal in the table it is
        // kept for the next attempt.
        EXPECT_EQ(passwords.passwordFor(desk), "old");
        EXPECT_EQ(alertTexts(), c.plainAlerts);
        EXPECT_TRUE(log.calls.empty());
    }
    // The refused-connection message goes through the presenter and does not appear in alerts(),
    // so it is gathered here in the same title and message form and compared for every case,
    // including those where it must be absent.
    Strings connectionAlerts;
    for (const auto& shown : presenter->shown) connectionAlerts.push_back(shown.request.title + " | " + shown.request.message);
    EXPECT_EQ(connectionAlerts, c.connectionRefusedAlert
                                    ? Strings{std::string(Client::kTitleConnectionRefused) + " | " + Client::kMsgConnectionRefused}
                                    : Strings{});
}

// The fifth field decides. The text "Incorrect password" opens the prompt, other text is shown to
// the user as it came, and a record that ends before that field falls back to the general
// refused-connection message.
INSTANTIATE_TEST_SUITE_P(
    Reasons, LoginRefusalTest,
    testing::Values(RefusalCase{"wrong_password", "CONNECTED|NO|MAC|Desk|Incorrect password", true, {}, false},
                    RefusalCase{"other_reason", "CONNECTED|NO|MAC|Desk|Server is busy", false,
                                {" | Server is busy"}, false},
                    RefusalCase{"no_reason", "CONNECTED|NO|MAC|Desk", false, {}, true},
                    RefusalCase{"bare", "CONNECTED|NO", false, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PromptAnswerCase {
    const char* name;
    // Index of the button pressed: 0 is Cancel and 1 is OK.
    int button;
    std::optional<std::string> stored;
};

class PasswordPromptTest : public HandlerFixture, public testing::WithParamInterface<PromptAnswerCase> {};

// Follows the typed password to both places it could end up: it must be in the keychain after OK
// and absent after Cancel, and in neither case may it appear in the settings file.
TEST_P(PasswordPromptTest, StoresTheTypedPasswordInTheKeychainOnOK) {
    const PromptAnswerCase& c = GetParam();
    client->setIP("127.0.0.1", 9, "Desk-host");
    client->loginToServer();
    receive("CONNECTED|NO|MAC|Desk|Incorrect password");
    ASSERT_EQ(alerts().size(), 1u);
    const auto prompt = alerts().front();
    // The text is typed through the application's shared keyboard, not set on the prompt object.
    // If the keyboard does not take it, the case stops here, because the later checks would mean
    // nothing.
    ASSERT_TRUE(pf::Application::shared().keyboard().type("s3cret"));
    // Removes the call that announced the prompt, so the log stays empty until the delayed call
    // that reports its end.
    log.take();
    prompt->clickButtonAtIndex(c.button);

    EXPECT_FALSE(handler->isPromptingPassword());
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(ServerPasswords().passwordFor(PasswordServer::address("127.0.0.1", 9)), c.stored);
    // The settings must be written out first, as the next lines search the file on disk for the
    // password in plain text.
    defaults().synchronize();
    const auto file = pf::FileUtil::readFile(defaults().path());
    ASSERT_TRUE(file) << "the login's settings are written";
    EXPECT_EQ(std::string(file->begin(), file->end()).find("s3cret"), std::string::npos);

    // The main screen learns a second later that the prompt is gone.
    advance(0.9);
    // The two steps sit on either side of the one-second delay: nothing yet at 0.9 seconds, and
    // the call has been made by 1.1.
    EXPECT_TRUE(log.calls.empty());
    advance(0.2);
    EXPECT_EQ(log.calls, Strings{"startShowView|NO"});
}

INSTANTIATE_TEST_SUITE_P(Buttons, PasswordPromptTest,
                         testing::Values(PromptAnswerCase{"ok", 1, "s3cret"},
                                         PromptAnswerCase{"cancel", 0, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Per-computer settings -------------------------------------------------------------------

TEST_F(HandlerFixture, LocalSettingsBelongToTheComputerLoggedInTo) {
    // The name from the latest login selects the dictionary that the local getters and setters
    // use. Desk's values sit together under "Settings:Desk", so they are out of reach while Laptop
    // is logged in and come back with the next Desk login.
    receive("CONNECTED|YES|MAC|Desk");
    EXPECT_TRUE(handler->getLocalObjectForKey("Favourites").isNil());
    handler->setLocalObject(pf::Array{"/Users", "/tmp"}, "Favourites");
    handler->setLocalObject("name", "SortType");
    EXPECT_EQ(handler->getLocalObjectForKey("Favourites"), pf::Value(pf::Array{"/Users", "/tmp"}));
    EXPECT_EQ(defaults().dictionaryForKey("Settings:Desk"),
              (pf::Dictionary{{"Favourites", pf::Array{"/Users", "/tmp"}}, {"SortType", "name"}}));

    receive("CONNECTED|YES|WIN|Laptop");
    EXPECT_TRUE(handler->getLocalObjectForKey("Favourites").isNil());
    receive("CONNECTED|YES|MAC|Desk");
    EXPECT_EQ(text(handler->getLocalObjectForKey("SortType")), "name");
}

// --- Mode switch -----------------------------------------------------------------------------

struct SwitchCase {
    const char* name;
    const char* mode;
    // The last call expected in the log, after the application's name and icon have been handed
    // out.
    const char* moduleCall;
};

class SwitchModeTest : public HandlerFixture, public testing::WithParamInterface<SwitchCase> {};

// The whole log is compared as one list, so the order of the delegate calls is part of the
// contract: status, foreground application, icon lookup, application change, and the module switch
// at the end.
TEST_P(SwitchModeTest, ShowsTheApplicationSwitchesTheModuleAndAnswers) {
    const SwitchCase& c = GetParam();
    // Gives the launcher an icon to find, so that the application change is logged with one. The
    // buffer is 16 x 16 pixels at 4 bytes each, 1024 bytes.
    delegates.launcher->iconsByName["Player"] = pf::Image::create(16, 16, 1.0, std::vector<std::uint8_t>(16 * 16 * 4, 0xff));
    receive(std::string("SWITCHMODE|") + c.mode + "|Player|com.example.player|42");

    EXPECT_EQ(handler->currentAppName(), "Player");
    EXPECT_EQ(log.calls, (Strings{"status|Player", "foreground|com.example.player|42", "iconFor|Player|16x16",
                                  "appChange|Player|icon", c.moduleCall}));
    // The answer repeats the mode, name and identifier just as they came, even for a mode the
    // handler does not know, and leaves out the record's last field.
    EXPECT_EQ(sender->sent, Strings{std::string("SWITCHED|") + c.mode + "|Player|com.example.player"});
    // Only the exact word MEDIA stores the name for the widget; lower-case "media" is treated as
    // an unknown mode and leaves the key absent.
    EXPECT_EQ(group().stringForKey("LastMediaAppName"),
              std::string(c.mode) == "MEDIA" ? std::optional<std::string>("Player") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Modes, SwitchModeTest,
                         testing::Values(SwitchCase{"media", "MEDIA", "mediaMode"},
                                         SwitchCase{"web", "WEB", "webMode"},
                                         SwitchCase{"presentation", "PRESENTATION", "presentationMode"},
                                         SwitchCase{"other", "KEYNOTE", "appLauncherMode"},
                                         SwitchCase{"lower_case_is_other", "media", "appLauncherMode"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The widget shares the settings file, which has a size cap: a name longer than any the
// lists take leaves the stored one as it was.
TEST_F(HandlerFixture, AMediaNamePastTheListBoundIsNotStored) {
    const auto bound = CorvaneProtocolHandler::kAppListBounds.maxFieldLength;
    struct Case {
        std::size_t length;
        bool stored;
    };
    // Each round first stores "Player", so a rejected name shows up as "Player" still being there.
    // The name one byte over the bound must be rejected and the one exactly at it stored, while
    // currentAppName takes both.
    for (const auto& c : {Case{bound + 1, false}, Case{bound, true}}) {
        SCOPED_TRACE(c.length);
        receive("SWITCHMODE|MEDIA|Player|id|42");
        const std::string name(c.length, 'n');
        receive("SWITCHMODE|MEDIA|" + name + "|id|42");
        // Compared inside EXPECT_TRUE, so that a failure does not print the very long names; the
        // next check reports only a size for the same reason.
        EXPECT_TRUE(handler->currentAppName() == name);
        const auto stored = group().stringForKey("LastMediaAppName");
        EXPECT_TRUE(stored == (c.stored ? name : "Player")) << "stored " << stored.value_or("").size() << " bytes";
    }
}

// The record needs all five fields. With four the handler clears the current name but neither
// calls a delegate nor answers. The full record sent first gives it a name to clear, and its
// answer and calls are discarded before the short one arrives.
TEST_F(HandlerFixture, ShortSwitchModeForgetsTheApplicationAndAnswersNothing) {
    receive("SWITCHMODE|MEDIA|Player|id|42");
    ASSERT_EQ(handler->currentAppName(), "Player");
    sender->sent.clear();
    log.take();
    receive("SWITCHMODE|MEDIA|Player|id");
    EXPECT_FALSE(handler->currentAppName());
    EXPECT_TRUE(sender->sent.empty());
    EXPECT_TRUE(log.calls.empty());
}

// --- Small records ---------------------------------------------------------------------------

TEST_F(HandlerFixture, SmallRecordsReachTheirDelegates) {
    struct Case {
        const char* record;
        Strings calls;
    };
    const Case cases[] = {
        {"HOTKEYS|Copy|Paste", {"gotHotkeys"}},
        {"MEDIACUSTOMKEYS|Shuffle|Repeat", {"customMediaKeys|Shuffle|Repeat"}},
        {"MEDIACUSTOMKEYS", {"customMediaKeys"}},
        {"MESSAGE|Screen locked", {"status|Screen locked"}},
        {"MESSAGE|", {"status|"}},
        {"ALIVE", {}},
        {"NOSUCHWORD|1|2", {}},
        {"connected|YES|MAC|Desk", {}},
        {"", {}},
        {"|", {}},
    };
    for (const Case& c : cases) {
        receive(c.record);
        // Taking the log after each record ties a call to the record that caused it. Unknown
        // words, lower-case words and empty records must leave it empty.
        EXPECT_EQ(log.take(), c.calls) << c.record;
    }
    EXPECT_TRUE(sender->sent.empty());
    EXPECT_FALSE(client->isConnected());
    // The two lists are kept differently: the hotkeys still include the record's own word, while
    // the media keys do not. The bare MEDIACUSTOMKEYS record also emptied the list that Shuffle
    // and Repeat had filled.
    EXPECT_EQ(handler->getCustomHotkeys(), (Strings{"HOTKEYS", "Copy", "Paste"}));
    EXPECT_EQ(handler->mediaCustomKeys(), Strings{});
}

TEST_F(HandlerFixture, TheRecordEndByteIsDropped) {
    // The end byte is appended by hand and must not reach the status text. A record made of that
    // byte alone is left empty and causes no call.
    handler->processCommand(wire("MESSAGE|Hello") + "\x04");
    handler->processCommand("\x04");
    EXPECT_EQ(log.take(), Strings{"status|Hello"});
}

// --- Pushed files ----------------------------------------------------------------------------

TEST_F(HandlerFixture, PushedFilesLandInTheTemporaryDirectoryOnly) {
    const std::string dir = client->getPathForLocalTempDir();
    const std::string outside = home.path() + "/escaped";
    struct Case {
        std::string record;
        std::string path;
        // nullopt means that no readable file may exist at the path after the record.
        std::optional<std::string> contents;
    };
    // The order matters for the first two cases: the second writes to the name the first one
    // created and must replace its contents. The other records must write nothing, either because
    // the encoding is not BASE64 or because the name is empty, is "..", or contains a path.
    const Case cases[] = {
        {"SENDFILE|note.txt|aGVsbG8=|BASE64", dir + "/note.txt", "hello"},
        {"SENDFILE|note.txt|d29ybGQ=|BASE64", dir + "/note.txt", "world"},  // replaces
        {"SENDFILE|raw.txt|hello|TEXT", dir + "/raw.txt", std::nullopt},
        {"SENDFILE|../../escaped|aGVsbG8=|BASE64", outside, std::nullopt},
        {"SENDFILE|" + outside + "|aGVsbG8=|BASE64", outside, std::nullopt},
        {"SENDFILE|..|aGVsbG8=|BASE64", dir + "/..", std::nullopt},
        {"SENDFILE||aGVsbG8=|BASE64", dir + "/", std::nullopt},
    };
    for (const Case& c : cases) {
        receive(c.record);
        // The names ".." and "" lead to directories, which are counted as no file instead of being
        // read.
        const auto bytes = pf::FileUtil::isDirectory(c.path) ? std::nullopt : pf::FileUtil::readFile(c.path);
        EXPECT_EQ(bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end())) : std::nullopt,
                  c.contents)
            << c.record;
    }
}

// --- Records cut short or malformed ------------------------------------------------------------

struct ShortCase {
    const char* record;
    Strings calls;
    Strings sent;
};

// One parameter holds all the records for a single word. They run one after another on the same
// fixture, so a record must also leave nothing behind that would disturb the next.
class TruncatedRecordTest : public HandlerFixture, public testing::WithParamInterface<std::vector<ShortCase>> {};

TEST_P(TruncatedRecordTest, NeitherCrashesNorActs) {
    for (const ShortCase& c : GetParam()) {
        receive(c.record);
        EXPECT_EQ(log.take(), c.calls) << c.record;
        // Takes the answers and empties the list in one step, so each record is judged only by
        // what it sent itself.
        EXPECT_EQ(std::exchange(sender->sent, {}), c.sent) << c.record;
        EXPECT_TRUE(alerts().empty()) << c.record;
        EXPECT_FALSE(client->isConnected()) << c.record;
    }
    EXPECT_FALSE(handler->isPromptingPassword());
    EXPECT_EQ(defaults().objectForKey("ComputerName"), pf::Value());
}

// Records with too few fields make no call, while unreadable numbers in a complete record fall
// back to usable ones: x, abc and nan become 0, 99999999999 is held at 2147483647, and 1e40 and
// -inf become 0. In FILELIST only items with five comma-separated parts survive, so "a,b,c" and
// the empty item are dropped but ",,,," is kept. An empty device list has no entries, whereas
// ";,;" has three.
INSTANTIATE_TEST_SUITE_P(
    ByWord, TruncatedRecordTest,
    testing::Values(
        std::vector<ShortCase>{{"CONNECTED", {}, {}},
                               {"CONNECTED|YES", {}, {}},
                               {"CONNECTED|YES|MAC", {}, {}},
                               {"CONNECTED|MAYBE|MAC|Desk", {}, {}},
                               {"CONNECTED|NO", {}, {}},
                               {"CONNECTED|NO|MAC|Desk", {}, {}}},
        std::vector<ShortCase>{{"SWITCHMODE", {}, {}},
                               {"SWITCHMODE|MEDIA", {}, {}},
                               {"SWITCHMODE|MEDIA|Player|id", {}, {}}},
        std::vector<ShortCase>{{"MESSAGE", {}, {}}},
        std::vector<ShortCase>{{"SENDFILE", {}, {}},
                               {"SENDFILE|a.txt", {}, {}},
                               {"SENDFILE|a.txt|aGVsbG8=", {}, {}}},
        std::vector<ShortCase>{{"MEDIATRACKUPDATE", {}, {}},
                               {"MEDIATRACKUPDATE|Song|1|200|10", {}, {}},
                               {"MEDIATRACKUPDATE|Song|x|abc|nan|yes", {"track|Song|0|0|0|paused"}, {}},
                               {"MEDIATRACKUPDATE|Song|99999999999|1e40|-inf|2", {"track|Song|2147483647|0|0|playing"}, {}}},
        std::vector<ShortCase>{{"MEDIAALBUMUPDATE", {}, {}}, {"MEDIAALBUMUPDATE|Album|Artist", {}, {}}},
        std::vector<ShortCase>{{"AUDIOCHANGED", {}, {}}},
        std::vector<ShortCase>{{"OUTPUTDEVICELIST", {}, {}},
                               {"OUTPUTDEVICELIST|", {"outputDevices"}, {}},
                               {"OUTPUTDEVICELIST|;,;", {"outputDevices||,|"}, {}}},
        std::vector<ShortCase>{{"FOLDERPATH", {}, {}}},
        std::vector<ShortCase>{{"FILELIST", {}, {}},
                               {"FILELIST|/Users", {}, {}},
                               {"FILELIST|/Users|a,b,c;d,e,f,g,h;;,,,,", {"fileList|/Users|d,e,f,g,h|,,,,"}, {}}},
        std::vector<ShortCase>{{"FILEDETAILS", {}, {}}, {"FILEDETAILS|a.mp3|/Music|12 MB", {}, {}}}),
    [](const auto& info) {
        // Names the test after the word of the group's first record. Without a bar, find returns
        // npos and substr keeps the whole text. Every group needs at least one record and a word
        // of its own, or the test names would clash.
        std::string word(info.param.front().record);
        return word.substr(0, word.find('|'));
    });

TEST_F(HandlerFixture, TextThatCannotBeStoredIsIgnored) {
    // The zero byte is added as a one-character string because a literal passed as a C string
    // would end at it. The next two records hold bytes that are not valid UTF-8: 0xff and 0xfe
    // never occur in it, and 0xc3 starts a two-byte character whose second byte is absent.
    handler->processCommand(wire("CONNECTED|YES|MAC|De") + std::string(1, '\0') + "sk");
    handler->processCommand(wire("CONNECTED|YES|MAC|De\xff\xfesk"));
    handler->processCommand(wire("MESSAGE|\xc3"));
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(defaults().objectForKey("ComputerName"), pf::Value());
}

} // namespace
} // namespace trevlin::test
