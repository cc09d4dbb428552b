// What the widget client does with the server's records and what it sends for each button:
// field-count guards, the media state, icons and the application filter, the program-key and
// volume-down rules, the row buttons, and file blocks.
#include <gtest/gtest.h>

#include <algorithm>

#include "Classes/connection/codec/ReceivedFileDirectory.h"
#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/StoreLock.h"
#include "tests/support/TestImages.h"
#include "tests/widget/WidgetClientFixture.h"
#include "widget/WidgetBase64.h"

namespace trevlin::widget::test {
namespace {

using Record = LoopbackPeer::Record;

std::string joined(const std::vector<std::string>& fields, char separator) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? std::string(1, separator) : "") + fields[i];
    return out;
}

std::string record(const std::vector<std::string>& fields) { return joined(fields, '\x1e'); }
std::string item(const std::vector<std::string>& subFields) { return joined(subFields, '\x1f'); }
std::string list(const std::vector<std::string>& items) { return joined(items, '\x1d'); }

std::string iconText() { return pf::test::base64(pf::test::solidImage(4, 4, {255, 0, 0, 255})->pngData()); }

class WidgetRecordsTest : public WidgetClientFixture {
protected:
    void SetUp() override { make(); }
};

TEST_F(WidgetRecordsTest, RecordsShorterThanTheirFieldsAreIgnored) {
    struct Case {
        std::vector<std::string> fields;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {{"MEDIAALBUMUPDATE", "Album", "Artist", "art.png"}, {}},
        {{"MEDIAALBUMUPDATE", "Album", "Artist", "art.png", "Spotify"}, {"trackInfo"}},
        {{"MEDIATRACKUPDATE", "Song", "3", "200", "10"}, {}},
        {{"MEDIATRACKUPDATE", "Song", "3", "200", "10", "1"}, {"trackInfo"}},
        {{"SWITCHMODE", "MEDIA"}, {}},
        {{"SWITCHMODE", "WEB", "Safari"}, {"playerState"}},
        {{"CONNECTED"}, {}},
        {{"APPLIST"}, {}},
        {{"APPICON"}, {}},
        {{""}, {}},
        {{"ALIVE", "1"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(record(c.fields));
        display.calls.clear();
        client->processCommand(record(c.fields));
        EXPECT_EQ(display.calls, c.calls);
    }
}

// Found by fuzzing: a NUL in the media application's name went on to the shared settings,
// which refuse it with an exception, and the widget ended. Such records are no text: dropped
// whole, as the app drops them.
TEST_F(WidgetRecordsTest, RecordsThatAreNoTextAreIgnored) {
    const std::vector<std::string> records{
        record({"SWITCHMODE", "MEDIA", std::string("Spot\0ify", 8)}),
        record({"SWITCHMODE", "MEDIA", "Spot\xffify"}),
        record({"MEDIAALBUMUPDATE", "Album", std::string("\0", 1), "art.png", "Spotify"}),
    };
    for (const auto& r : records) {
        display.calls.clear();
        client->processCommand(r);
        EXPECT_EQ(display.calls, std::vector<std::string>{});
        EXPECT_FALSE(client->media().currentMediaAppName);
    }
    EXPECT_TRUE(pf::UserDefaults(WidgetSharedStore::kSuiteName).objectForKey(WidgetSharedStore::kLastMediaAppName).isNil());
}

TEST_F(WidgetRecordsTest, MediaRecordsFillTheStateAndTheMediaModeIsRemembered) {
    client->processCommand(record({"MEDIAALBUMUPDATE", "Blue", "Joni", "blue.jpg", "Spotify"}));
    client->processCommand(record({"MEDIATRACKUPDATE", "River", "7", "242.5", "10.25", "1"}));
    const auto& media = client->media();
    EXPECT_EQ(media.albumName, "Blue");
    EXPECT_EQ(media.artistName, "Joni");
    EXPECT_EQ(media.artworkFileName, "blue.jpg");
    EXPECT_EQ(media.currentMediaAppName, "Spotify");
    EXPECT_EQ(media.trackName, "River");
    EXPECT_EQ(media.trackNumber, 7);
    EXPECT_FLOAT_EQ(media.trackDuration, 242.5f);
    EXPECT_FLOAT_EQ(media.trackPosition, 10.25f);
    EXPECT_TRUE(media.isPlaying);
    EXPECT_EQ(media.trackPositionCaptureTime, clock.uptime());

    client->processCommand(record({"SWITCHMODE", "MEDIA", "VLC"}));
    EXPECT_EQ(media.currentMediaAppName, "VLC");
    EXPECT_EQ(media.currentAppName, "VLC");
    // For the app, in the file.
    pf::UserDefaults group(WidgetSharedStore::kSuiteName);
    group.synchronize();
    EXPECT_EQ(group.stringForKey(WidgetSharedStore::kLastMediaAppName), "VLC");
    client->processCommand(record({"SWITCHMODE", "WEB", "Safari"}));
    EXPECT_EQ(media.currentMediaAppName, "VLC");
    EXPECT_EQ(media.currentAppName, "Safari");
}

// The name goes into the shared settings, whose file the app writes too: one longer than
// any name the app takes in a list leaves the stored one as it was.
TEST_F(WidgetRecordsTest, AMediaNamePastTheListBoundIsNotStored) {
    const auto bound = WidgetCommandClient::kAppListBounds.maxFieldLength;
    struct Case {
        std::size_t length;
        bool stored;
    };
    for (const auto& c : {Case{bound + 1, false}, Case{bound, true}}) {
        SCOPED_TRACE(c.length);
        client->processCommand(record({"SWITCHMODE", "MEDIA", "VLC"}));
        const std::string name(c.length, 'n');
        client->processCommand(record({"SWITCHMODE", "MEDIA", name}));
        pf::UserDefaults group(WidgetSharedStore::kSuiteName);
        group.synchronize();
        const auto stored = group.stringForKey(WidgetSharedStore::kLastMediaAppName);
        EXPECT_TRUE(stored == (c.stored ? name : "VLC")) << "stored " << stored.value_or("").size() << " bytes";
    }
}

// Icons are decoded away from the main thread and stored on it; the row keeps the media
// applications (type MEDIA, or a managed player) and shows when one of them runs.
TEST_F(WidgetRecordsTest, IconsAndTheApplicationListMakeTheRow) {
    const auto icon = iconText();
    client->media().currentMediaAppName = "VLC";
    client->processCommand(record({"APPLIST", list({item({"Spotify", "1", "com.spotify", "321", "MEDIA"}),
                                                    item({"Mail", "1", "com.mail", "322", "APP"}),
                                                    item({"VLC", "0", "org.vlc", "0", "MEDIA"}),
                                                    item({"iTunes", "0", "com.itunes"})})}));
    client->processCommand(record({"APPICON", list({item({"Spotify", "com.spotify", icon}), item({"Mail", "com.mail", icon}),
                                                    item({"VLC", "org.vlc", icon}), item({"Broken", "x"})})}));
    ASSERT_TRUE(pf::test::runUntil([&] { return display.saw("appList"); }));
    std::vector<std::string> keys;
    for (const auto& [key, data] : client->media().appIcons) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"com.spotify", "org.vlc"}));
    // The media application's icon, at once for a player the server does not manage.
    EXPECT_TRUE(display.saw("mediaIcon"));
    EXPECT_EQ(base64DataFromString(icon), client->media().appIcons.front().second);
}

// An icon record may name the media application many times, each icon replacing the one
// before: only the last is decoded, on the main thread, and shown (for a managed player
// after the delay its own update gets).
TEST_F(WidgetRecordsTest, OnlyTheLastIconNamedForTheMediaApplicationIsDecoded) {
    const std::string garbage = pf::test::base64(pf::Data(64, 'x'));
    for (const char* app : {"VLC", "Spotify"}) {
        SCOPED_TRACE(app);
        display.calls.clear();
        client->media().appIcons.clear();
        client->media().currentMediaAppName = app;
        pf::test::LogCapture log;
        client->processCommand(record({"APPICON", list({item({app, "k0", garbage}), item({"Mail", "k1", iconText()}),
                                                        item({app, "k2", garbage}), item({app, "k3", iconText()})})}));
        ASSERT_TRUE(pf::test::runUntil([&] { return client->media().iconFor("k3") != nullptr; }));
        clock.advance(WidgetCommandClient::kManagedIconDelay);
        EXPECT_EQ(std::count(display.calls.begin(), display.calls.end(), "mediaIcon"), 1);
        EXPECT_FALSE(display.saw("mediaIcon none"));
        EXPECT_EQ(log.count("Application icon skipped"), 0u);
    }
}

// What a server's lists can make the widget hold: an application list and an icon record are
// read up to the bounds the app reads them by, and the icons held stop at the most
// applications a list can name until a list picks the ones the row shows.
TEST_F(WidgetRecordsTest, ListsAndTheIconsHeldStopAtTheirBounds) {
    const auto apps = [](std::size_t from, std::size_t count) {
        std::vector<std::string> items;
        for (std::size_t i = from; i < from + count; ++i) {
            items.push_back(item({"App" + std::to_string(i), "1", "k" + std::to_string(i), "0", "MEDIA"}));
        }
        return list(items);
    };
    const std::string icon = iconText();
    const auto icons = [&](std::size_t from, std::size_t count) {
        std::vector<std::string> items;
        for (std::size_t i = from; i < from + count; ++i) items.push_back(item({"App", "k" + std::to_string(i), icon}));
        return list(items);
    };
    const std::size_t maxApps = WidgetCommandClient::kAppListBounds.maxItems;
    const std::size_t maxIcons = WidgetCommandClient::kAppIconListBounds.maxItems;
    pf::test::LogCapture log;

    // The largest list read whole, and one more item.
    for (const std::size_t sent : {maxApps, maxApps + 1}) {
        client->processCommand(record({"APPLIST", apps(0, sent)}));
        EXPECT_EQ(client->media().appListData.size(), maxApps) << sent;
    }
    EXPECT_TRUE(log.contains("Application list: read its first 16384 items only"));
    client->processCommand(record({"APPLIST", ""}));

    // With no list to pick from, icons of new keys are held up to that many, the first
    // refused past it; an icon record is read up to its own bound.
    // Each record decodes on a worker of its own: the next goes once the last is held.
    for (std::size_t from = 0; from < maxApps; from += maxIcons) {
        client->processCommand(record({"APPICON", icons(from, maxIcons)}));
        const std::string last = "k" + std::to_string(from + maxIcons - 1);
        ASSERT_TRUE(pf::test::runUntil([&] { return client->media().iconFor(last) != nullptr; })) << last;
    }
    client->processCommand(record({"APPICON", icons(maxApps, maxIcons + 1)}));
    ASSERT_TRUE(pf::test::runUntil([&] { return log.contains("Application icons skipped: 4096 past the 16384 held"); }));
    EXPECT_TRUE(log.contains("Application icon list: read its first 4096 items only"));
    EXPECT_EQ(client->media().appIcons.size(), maxApps);

    // A list then keeps the icons of its media applications, in its order, and the row shows.
    client->processCommand(record({"APPLIST", list({item({"B", "1", "k7", "0", "MEDIA"}), item({"A", "0", "k3", "0", "MEDIA"}),
                                                    item({"Mail", "1", "k5", "0", "APP"})})}));
    std::vector<std::string> keys;
    for (const auto& [key, data] : client->media().appIcons) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"k7", "k3"}));
    EXPECT_TRUE(display.saw("appList"));
}

// What a computer's icons may make the widget hold in bytes, sent over its link: an icon past
// what one may take is refused, and so is a new one past the bytes held in all.
TEST_F(WidgetRecordsTest, TheIconsHeldStopAtTheirBytes) {
    LoopbackPeer peer;
    loggedInTo(peer);
    sendIconsPastTheirBytes(peer, [&](const std::string& key) { return client->media().iconFor(key) != nullptr; });
    if (HasFatalFailure()) return;
    const auto* replaced = client->media().iconFor("k0");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->front(), 'b');
    std::size_t bytes = 0;
    for (const auto& [key, data] : client->media().appIcons) bytes += data.size();
    EXPECT_LE(bytes, WidgetMediaState::kMaxIconBytesHeld);
}

TEST_F(WidgetRecordsTest, Base64SkipsStrayCharactersAndEndsAtPadding) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    for (const auto& c : std::vector<Case>{{"aGk=", "hi"}, {"a G\nk=", "hi"}, {"aGk=aGk=", "hi"}, {"", ""}, {"aGVsbG8", "hello"}}) {
        const auto data = base64DataFromString(c.text);
        EXPECT_EQ(std::string(data.begin(), data.end()), c.bytes) << c.text;
    }
}

// The program-key rule: a managed player takes keys at once; another gets its mode first
// and the key a second later, and keys go at once from then on until the next mode record.
TEST_F(WidgetRecordsTest, ProgramKeysFollowTheMediaApplication) {
    struct Case {
        const char* mediaApp;
        std::vector<Record> atOnce;
        std::vector<Record> after1s;
    };
    const std::vector<Case> cases{
        {"ITunes", {{"PROGRAMKEY", "PLAYPAUSE"}, {"PROGRAMKEY", "TRACKNEXT"}}, {}},
        {"spotify", {{"PROGRAMKEY", "PLAYPAUSE"}, {"PROGRAMKEY", "TRACKNEXT"}}, {}},
        {"VLC", {{"SWITCHMODE", "MEDIA"}, {"PROGRAMKEY", "TRACKNEXT"}}, {{"PROGRAMKEY", "PLAYPAUSE"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mediaApp);
        LoopbackPeer peer;
        client.reset();
        display.calls.clear();
        loggedInTo(peer);
        client->processCommand(record({"SWITCHMODE", "MEDIA", c.mediaApp}));
        client->sendProgramKey("PLAYPAUSE");
        client->sendProgramKey("TRACKNEXT");
        for (const auto& expected : c.atOnce) EXPECT_EQ(peer.nextRecord(), expected);
        clock.advance(WidgetCommandClient::kProgramKeyDelay);
        for (const auto& expected : c.after1s) EXPECT_EQ(peer.nextRecord(), expected);
        // A mode record starts the rule again.
        client->processCommand(record({"SWITCHMODE", "MEDIA", c.mediaApp}));
        EXPECT_EQ(client->supressPlayerRefresh(), false);
    }
}

TEST_F(WidgetRecordsTest, ButtonsSendTheirRecords) {
    struct Case {
        const char* name;
        std::function<void(WidgetCommandClient&, pf::ManualClock&)> press;
        std::vector<Record> records;
    };
    const std::vector<Case> cases{
        {"volume up", [](auto& c, auto&) { c.sendKey("VOLUP"); }, {{"KEY", "-1", "VOLUP", ""}}},
        {"mute", [](auto& c, auto&) { c.sendKey("VOLMUTE"); }, {{"KEY", "-1", "VOLMUTE", ""}}},
        {"volume down once", [](auto& c, auto& k) { c.volumeDownButtonTap(); k.advance(0.2); },
         {{"KEY", "-1", "VOLDOWN", ""}}},
        {"volume down twice within 0.2 s",
         [](auto& c, auto& k) { c.volumeDownButtonTap(); k.advance(0.1); c.volumeDownButtonTap(); k.advance(0.5); },
         {{"KEY", "-1", "VOLMUTE", ""}}},
        {"sleep", [](auto& c, auto&) { c.sleepComputer(); }, {{"SENDSYSTEMACTION", "SLEEP"}}},
        {"a running application", [](auto& c, auto&) { c.didTapAppButton("com.spotify"); },
         {{"SENDPROGRAMACTION", "SWITCH", "321", "Spotify", "0"}}},
        {"one that does not run", [](auto& c, auto&) { c.didTapAppButton("org.vlc"); },
         {{"SENDPROGRAMACTION", "RUN", "org.vlc"}}},
        {"one not in the list", [](auto& c, auto&) { c.didTapAppButton("net.other"); },
         {{"SENDPROGRAMACTION", "RUN", "net.other"}}},
    };
    LoopbackPeer peer;
    loggedInTo(peer);
    client->processCommand(record({"APPLIST", list({item({"Spotify", "1", "com.spotify", "321", "MEDIA"}),
                                                    item({"VLC", "0", "org.vlc", "0", "MEDIA"})})}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.press(*client, clock);
        // A marker after the button's records shows that nothing else came before it.
        client->sendCommandString({"MARK"});
        for (const auto& expected : c.records) EXPECT_EQ(peer.nextRecord(), expected);
        EXPECT_EQ(peer.nextRecord(), Record{"MARK"});
    }
}

// A file block keeps its declared size even when its bytes hold the end marker; a name
// that is not one plain file name never becomes a path.
TEST_F(WidgetRecordsTest, FileBlocksKeepTheirSizeAndStayInTheirDirectory) {
    struct Case {
        std::string name;
        std::string content;
        std::optional<std::string> storedAs;  // relative to the temporary directory
    };
    const std::vector<Case> cases{
        {"art.png", "before$$FILEEND$$after\x04", "VeskMediaTemp/art.png"},
        {"../escape.png", "x", std::nullopt},
        {"a/b.png", "x", std::nullopt},
    };
    LoopbackPeer peer;
    loggedInTo(peer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        display.calls.clear();
        peer.send("$$FILEINFO$$" + c.name + "\x1e" + std::to_string(c.content.size()) + "$$FILESTART$$" + c.content +
                  "$$FILEEND$$" + record({"MEDIAALBUMUPDATE", "A", "B", c.name, "VLC"}) + "\x04");
        ASSERT_TRUE(pf::test::pumpUntil([&] { return display.saw("trackInfo"); }));
        const std::string tmp = pf::Directories::temporaryDirectory();
        if (c.storedAs) {
            const auto bytes = pf::FileUtil::readFile(tmp + "/" + *c.storedAs);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.content);
        }
        EXPECT_FALSE(pf::FileUtil::fileExists(tmp + "/escape.png"));
        EXPECT_FALSE(pf::FileUtil::fileExists(tmp + "/VeskMediaTemp/a/b.png"));
    }
}

// The album update after a file block names it: a file the widget could not keep must not
// leave the older artwork of its name to be shown for the new album.
TEST_F(WidgetRecordsTest, AFileNotKeptLeavesNoOlderFileOfItsName) {
    const auto path = WidgetConnection::pathForLocalFile("art.png");
    ASSERT_TRUE(path);
    const std::string update = record({"MEDIAALBUMUPDATE", "A", "B", "art.png", "VLC"}) + "\x04";
    LoopbackPeer peer;
    loggedInTo(peer);
    peer.send("$$FILEINFO$$art.png\x1e" "5$$FILESTART$$older$$FILEEND$$" + update);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return display.saw("trackInfo"); }));
    ASSERT_TRUE(pf::FileUtil::fileExists(*path));

    display.calls.clear();
    peer.send("$$FILEINFO$$art.png\x1e" "5$$FILESTART$$ne");
    std::vector<std::string> temporary;
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        temporary = pf::AtomicFileWriter::temporaryFilesOf(*path);
        return !temporary.empty();
    }));
    // Taken away half-written, the file cannot be put in place.
    for (const auto& t : temporary) ASSERT_TRUE(pf::FileUtil::removeItem(t));
    peer.send("wer$$FILEEND$$" + update);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return display.saw("trackInfo"); }));
    EXPECT_FALSE(pf::FileUtil::fileExists(*path)) << "the older artwork stays as the new album's";
}

// Nothing empties the temporary directory between runs: the files a run before kept (and
// the part-file of a run stopped mid-file) would sit outside this run's cap for good.
TEST_F(WidgetRecordsTest, ARunStartsWithNoFilesOfTheRunsBefore) {
    const std::string dir = WidgetConnection::fileDirectory();
    ASSERT_TRUE(pf::FileUtil::createDirectory(dir));
    for (const char* name : {"old.png", ".big.bin.AbC123"}) {
        ASSERT_TRUE(pf::FileUtil::writeAtomically(dir + "/" + name, pf::Data(1024, 'x')));
    }
    client.reset();
    ASSERT_TRUE(pf::test::waitUntilUnlocked(dir + ".lock"));
    make();
    EXPECT_EQ(pf::FileUtil::contentsOfDirectory(dir).value_or(std::vector<std::string>{}), std::vector<std::string>{});
}

// A server sending a file past the app's cap ends the link at the byte past it, as a receive
// buffer past its cap does: nothing after it is read and nothing of it stays on the disk, not
// even its temporary file.
TEST_F(WidgetRecordsTest, AFilePastItsCapEndsTheLinkAndLeavesNothing) {
    const std::uint64_t cap = ReceivedFileDirectory::Policy{}.maxFileSize;
    const std::string head = "$$FILEINFO$$big.bin\x1e" + std::to_string(cap + 1) + "$$FILESTART$$";
    const std::string tail = "$$FILEEND$$" + record({"MEDIAALBUMUPDATE", "A", "B", "big.bin", "VLC"}) + "\x04";
    const std::string filler(256 << 10, 'x');
    const std::uint64_t total = head.size() + cap + 1 + tail.size();
    std::uint64_t sent = 0;
    const auto unsent = [&]() -> std::string_view {
        if (sent < head.size()) return std::string_view(head).substr(sent);
        const std::uint64_t inFile = sent - head.size();
        if (inFile <= cap) return std::string_view(filler).substr(0, std::min<std::uint64_t>(filler.size(), cap + 1 - inFile));
        return std::string_view(tail).substr(inFile - cap - 1);
    };
    const std::string failed = "status Unable to connect | Please connect through Corvane";
    LoopbackPeer peer;
    loggedInTo(peer);
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        if (sent < total) sent += peer.sendSome(unsent());
        return display.saw(failed) || display.saw("trackInfo");
    }));
    EXPECT_TRUE(display.saw(failed));
    EXPECT_FALSE(display.saw("trackInfo"));
    EXPECT_TRUE(peer.waitForEnd());
    EXPECT_EQ(pf::FileUtil::contentsOfDirectory(WidgetConnection::fileDirectory()).value_or(std::vector<std::string>{}),
              std::vector<std::string>{});
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.nextRecord(), (Record{"CONNECT", "", "", "Test Phone", "2", "2"}));
}

} // namespace
} // namespace trevlin::widget::test

