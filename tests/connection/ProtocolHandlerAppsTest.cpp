// The handler's application records: lists and windows into entries, icons decoded off the
// main thread and handed to the dock on it, the icon files in the Client's temporary
// directory, and records too short or malformed for their fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/Utils.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/FileUtil.h"
#include "platform/image/Image.h"
#include "platform/ui/Screen.h"
#include "tests/connection/HandlerDelegateFakes.h"
#include "tests/connection/InboundRecord.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

using namespace records;

// A one-colour PNG icon.
pf::Data iconPng(pf::Pixel colour, int side = 4) {
    // Four bytes a pixel, row after row: the default side of 4 makes 16 pixels, 64 bytes.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < side * side; ++i) rgba.insert(rgba.end(), {colour.r, colour.g, colour.b, colour.a});
    return pf::Image::create(side, side, 1.0, std::move(rgba))->pngData();
}
// The picture as an APPICON item carries it, in its third sub-field after name and key.
std::string iconBase64(pf::Pixel colour, int side = 4) {
    return Utils::base64StringFromData(iconPng(colour, side), 0);
}

// Two opaque colours far apart: a test can tell from a single pixel which of two pictures arrived.
constexpr pf::Pixel kRed{200, 10, 10, 255};
constexpr pf::Pixel kBlue{10, 10, 200, 255};

// Runs what the main queue holds now, and what that posts in turn.
void drainMainQueue() {
    bool drained = false;
    // The marker is queued behind the blocks already waiting, so once it has run, they have too. A
    // failed ASSERT returns from this helper only; the calling test goes on.
    pf::DispatchQueue::main()->async([&] { drained = true; });
    ASSERT_TRUE(pf::test::runUntil([&] { return drained; }));
}

// Wires a real handler and Client to recording fakes. Members are built top down and destroyed in
// reverse, so home exists before client and handler, and log before the two fakes constructed from
// it.
class AppRecordsTest : public testing::Test {
protected:
    void SetUp() override {
        client = Client::create({});
        handler.setClient(client);
        handler.setRecordSender(sender);
        handler.setDelegate(mainDelegate);
        // The fixture holds the owning pointer to the dock. One test resets it and expects the
        // object to be gone, so the handler must not keep the dock alive.
        handler.setAppLauncherDelegate(dock);
    }

    // The result tells whether the command word was taken, not whether the record was well formed:
    // "APPLIST" without a list gives true, "applist|A,1,k" gives false.
    bool process(std::string_view readable) {
        const InboundRecord record(readable);
        return handler.processAppRecord(record.fields());
    }
    // Decoding runs inline on the calling thread, so a test sees every record's decode done.
    void decodeInline() {
        // Counts tasks, not icons: "APPICON|" has no icon to deliver and still adds one. Only the
        // decoding is inline; delivery goes through the main queue, so tests call drainMainQueue()
        // before they look at the dock.
        handler.setIconDecodeExecutor([this](std::function<void()> work) {
            ++decodes;
            work();
        });
    }

    pf::test::TempHome home;
    std::shared_ptr<Client> client;
    CorvaneProtocolHandler handler;
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    CallLog log;
    std::shared_ptr<FakeMainDelegate> mainDelegate = std::make_shared<FakeMainDelegate>(log);
    std::shared_ptr<FakeLauncher> dock = std::make_shared<FakeLauncher>(log);
    int decodes = 0;
};

// --- Application list -----------------------------------------------------------------------

struct AppListCase {
    const char* name;
    // Decides DisplayName: 0 takes it from the key's last path component without its extension, 1
    // takes the Name, and 2 leaves it out.
    int osType;
    // What follows "APPLIST|": items parted by semicolons, sub-fields by commas.
    const char* list;
    std::vector<pf::Dictionary> entries;
};

class AppListTest : public AppRecordsTest, public testing::WithParamInterface<AppListCase> {};

TEST_P(AppListTest, BuildsOneEntryPerKeyInFirstSeenOrder) {
    const auto& c = GetParam();
    // Set before the record is processed, since the DisplayName expected in the entries depends on
    // it.
    handler.setOSTypeID(c.osType);
    EXPECT_TRUE(process(std::string("APPLIST|") + c.list));

    // One call for one record, even when the list is empty: the dock then receives an empty list,
    // which is how it learns that no application is left.
    ASSERT_EQ(dock->lists.size(), 1u);
    std::vector<pf::Dictionary> got;
    for (const auto& entry : dock->lists[0]) got.push_back(entry.dictionary());
    EXPECT_EQ(got, c.entries);
}

// Sub-fields run name, running flag, key, PID, one that shows up in no entry, version, icon flag.
// The first three are required, so "A,1" and the empty item are skipped. A missing PID becomes
// "0", while a missing version or icon flag leaves its key out of the dictionary. For type 0 the
// key "com.notes" loses ".notes" as an extension and shows as "com". With k1, k2, k1 the entry for
// k1 stays first but holds the values of the later item: name C, PID 3, version 9.0.
INSTANTIATE_TEST_SUITE_P(
    Entries, AppListTest,
    testing::Values(
        AppListCase{"EveryField", 0, "Mail,1,/Applications/Mail.app,42,x,16.0,1",
                    {{{"AppKey", "/Applications/Mail.app"}, {"Name", "Mail"}, {"IsRunning", "1"}, {"PID", "42"},
                      {"Version", "16.0"}, {"HasIcon", "1"}, {"DisplayName", "Mail"}}}},
        AppListCase{"ThreeSubFieldsHaveNoPidVersionOrIcon", 0, "Text Editor,0,/Applications/TextEdit.app",
                    {{{"AppKey", "/Applications/TextEdit.app"}, {"Name", "Text Editor"}, {"IsRunning", "0"},
                      {"PID", "0"}, {"DisplayName", "TextEdit"}}}},
        AppListCase{"SixSubFieldsHaveAVersionButNoIconFlag", 0, "Notes,1,com.notes,7,x,2.1",
                    {{{"AppKey", "com.notes"}, {"Name", "Notes"}, {"IsRunning", "1"}, {"PID", "7"},
                      {"Version", "2.1"}, {"DisplayName", "com"}}}},
        AppListCase{"WindowsShowsTheName", 1, "Word,1,C:\\Office\\WINWORD.EXE,9",
                    {{{"AppKey", "C:\\Office\\WINWORD.EXE"}, {"Name", "Word"}, {"IsRunning", "1"}, {"PID", "9"},
                      {"DisplayName", "Word"}}}},
        AppListCase{"UnknownSystemHasNoDisplayName", 2, "Word,1,key",
                    {{{"AppKey", "key"}, {"Name", "Word"}, {"IsRunning", "1"}, {"PID", "0"}}}},
        AppListCase{"SameKeyKeepsThePlaceTakesTheValues", 1, "A,0,k1,1;B,1,k2,2;C,1,k1,3,x,9.0",
                    {{{"AppKey", "k1"}, {"Name", "C"}, {"IsRunning", "1"}, {"PID", "3"}, {"Version", "9.0"},
                      {"DisplayName", "C"}},
                     {{"AppKey", "k2"}, {"Name", "B"}, {"IsRunning", "1"}, {"PID", "2"}, {"DisplayName", "B"}}}},
        AppListCase{"ShortItemsAreSkipped", 1, "A,1;;B,1,k,5",
                    {{{"AppKey", "k"}, {"Name", "B"}, {"IsRunning", "1"}, {"PID", "5"}, {"DisplayName", "B"}}}},
        AppListCase{"EmptyList", 0, "", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppRecordsTest, AppListStampsTheSampleTime) {
    // With a manual clock, the time taken while the record is processed and the one read in the
    // expectation are the same moment, so they can be compared for equality.
    pf::ManualClock clock;
    EXPECT_FALSE(handler.timeSampleStart());
    process("APPLIST|A,1,k");
    EXPECT_EQ(handler.timeSampleStart(), pf::Clock::now());
}

// --- Window lists and managed programs --------------------------------------------------------

TEST_F(AppRecordsTest, WindowListKeepsOrderAndModeAndSkipsShortItems) {
    // An item needs two sub-fields. "Broken" has one and is dropped, "Draft,,extra" keeps an empty
    // ID and loses its third part, and "," is a window with both title and ID empty.
    EXPECT_TRUE(process("APPWINDOWLIST|4|Inbox,17;Broken;Draft,,extra;,"));
    ASSERT_EQ(dock->windowLists.size(), 1u);
    EXPECT_EQ(dock->windowLists[0].appMode, 4);
    EXPECT_EQ(dock->windowLists[0].windows,
              (std::vector<AppWindowEntry>{{"Inbox", "17"}, {"Draft", ""}, {"", ""}}));
    EXPECT_EQ(dock->windowLists[0].windows[0].dictionary(), (pf::Dictionary{{"Title", "Inbox"}, {"ID", "17"}}));
}

TEST_F(AppRecordsTest, ManagedProgramsReachTheMainScreen) {
    // "Lonely" has no comma and is dropped; "Sync," has an empty second part and stays, with an
    // empty description. The list goes to the main delegate and not to the dock.
    EXPECT_TRUE(process("MANAGEDPROGRAMLIST|Backup,Nightly copy;Lonely;Sync,"));
    ASSERT_EQ(mainDelegate->programLists.size(), 1u);
    EXPECT_EQ(mainDelegate->programLists[0],
              (std::vector<pf::Dictionary>{{{"NAME", "Backup"}, {"DESCRIPTION", "Nightly copy"}},
                                           {{"NAME", "Sync"}, {"DESCRIPTION", ""}}}));
}

TEST_F(AppRecordsTest, ForegroundAndApplicationChangeGoThroughTheDock) {
    const auto icon = pf::Image::fromData(iconPng(kRed));
    // The fake dock knows an icon for "Mail" only. The change to "Unknown" must still reach the
    // main delegate, with a null icon.
    dock->iconsByName["Mail"] = icon;
    handler.setForegroundAppliction("com.mail", "42");
    handler.gotApplicationChangeForApp("Mail");
    handler.gotApplicationChangeForApp("Unknown");

    EXPECT_EQ(dock->foreground, (std::vector<std::pair<std::string, std::string>>{{"com.mail", "42"}}));
    ASSERT_EQ(mainDelegate->appChanges.size(), 2u);
    EXPECT_EQ(mainDelegate->appChanges[0].name, "Mail");
    EXPECT_EQ(mainDelegate->appChanges[0].icon, icon);
    EXPECT_EQ(mainDelegate->appChanges[1].icon, nullptr);
    // The dock is asked once for each change, also for the name it has no icon for.
    ASSERT_EQ(dock->iconRequests.size(), 2u);
    EXPECT_EQ(dock->iconRequests[0].size.width, 16);
    EXPECT_EQ(dock->iconRequests[0].size.height, 16);
}

// --- Icons ------------------------------------------------------------------------------------

TEST_F(AppRecordsTest, IconsAreDecodedOnTheExecutorAndDeliveredOnTheMainThread) {
    // Keeps the tasks instead of running them, so the test chooses when and on which thread each
    // decode happens.
    std::vector<std::function<void()>> held;
    handler.setIconDecodeExecutor([&](std::function<void()> work) { held.push_back(std::move(work)); });

    EXPECT_TRUE(process("APPICON|Mail,com.mail," + iconBase64(kRed)));
    ASSERT_EQ(held.size(), 1u);
    // Gives anything posted too early its chance to arrive; without this the empty dock would
    // prove nothing.
    drainMainQueue();
    EXPECT_TRUE(dock->icons.empty()) << "nothing may be decoded or delivered before the worker ran";

    // The join ends the decode before the next check. The main queue has not been run since, so an
    // icon already in the dock could only have been delivered from the worker thread.
    std::thread worker(held[0]);
    worker.join();
    EXPECT_TRUE(dock->icons.empty()) << "the worker must hand the icon to the main queue";
    ASSERT_TRUE(pf::test::runUntil([&] { return !dock->icons.empty(); }));

    const auto& icon = dock->icons[0];
    EXPECT_TRUE(icon.onMainThread);
    EXPECT_EQ(icon.name, "Mail");
    EXPECT_EQ(icon.appKey, "com.mail");
    ASSERT_TRUE(icon.image);
    EXPECT_EQ(icon.image->pixelWidth(), 4);
    EXPECT_EQ(icon.image->pixelAt(1, 1), kRed);
}

// Sets no executor, so the handler's own worker decodes both records.
TEST_F(AppRecordsTest, IconTypesOnTheDefaultWorker) {
    const std::string red = iconBase64(kRed);
    const std::string blue = iconBase64(kBlue);
    process("APPICON|Finder,com.apple.finder," + red + ";Windows Explorer,explorer.exe," + blue);
    process("APPICON|Folder,FileBrowserFolderIcon," + red + ";Finder,FileBrowserFolderIcon," + blue +
            ";Mail,com.mail," + red);
    // Two icons from the first record and three from the second.
    ASSERT_TRUE(pf::test::runUntil([&] { return dock->icons.size() == 5; }));

    // Keyed by name and key together, because "Finder" comes twice, and a map makes the check
    // independent of arrival order. Finder stays type 0 even with the folder key, so its name
    // decides before the key; the same key under the name "Folder" gives 2, and an ordinary
    // application gives 1.
    std::map<std::string, int> types;
    for (const auto& icon : dock->icons) {
        EXPECT_TRUE(icon.onMainThread) << icon.name;
        types[icon.name + "/" + icon.appKey] = icon.appType;
    }
    EXPECT_EQ(types, (std::map<std::string, int>{{"Finder/com.apple.finder", 0},
                                                 {"Windows Explorer/explorer.exe", 0},
                                                 {"Folder/FileBrowserFolderIcon", 2},
                                                 {"Finder/FileBrowserFolderIcon", 0},
                                                 {"Mail/com.mail", 1}}));
}

// A few kilobytes of one colour decode to megabytes: the dock gets no more than it draws.
TEST_F(AppRecordsTest, AnIconLargerThanTheDockDrawsArrivesReduced) {
    // Points times the screen's scale, rounded up to whole pixels: 33 points at a scale of 1.5
    // would be 49.5 and so 50 pixels.
    const int largest = int(std::ceil(AppLauncherDelegate::kLargestIconPoints * pf::Screen::main().scale()));
    // Mail comes at the largest side that is still decoded and has to shrink; Notes already has
    // the side the dock draws and must keep it.
    process("APPICON|Mail,com.mail," + iconBase64(kRed, CorvaneProtocolHandler::kMaxIconPixelSide) +
            ";Notes,com.notes," + iconBase64(kBlue, largest));
    ASSERT_TRUE(pf::test::runUntil([&] { return dock->icons.size() == 2; }));
    for (const auto& icon : dock->icons) {
        ASSERT_TRUE(icon.image) << icon.name;
        EXPECT_EQ(icon.image->pixelWidth(), largest) << icon.name;
        EXPECT_EQ(icon.image->pixelHeight(), largest) << icon.name;
    }
    // Scaling a picture of one colour leaves that colour, so the centre can be compared exactly.
    EXPECT_EQ(dock->icons[0].image->pixelAt(largest / 2, largest / 2), kRed);
}

// Cheap to send, a large picture of one colour takes its full pixels to decode: one above what
// any dock could use is refused before they are taken.
TEST_F(AppRecordsTest, AnIconLargerThanAnyDockIsRefusedFromItsHeader) {
    constexpr int kMost = CorvaneProtocolHandler::kMaxIconPixelSide;
    decodeInline();
    pf::test::LogCapture capture;
    // The bound is inclusive: a side of kMost + 1 is refused and one of kMost arrives. Both travel
    // in one record, which also shows that a refused icon does not stop those after it.
    process("APPICON|Mail,com.mail," + iconBase64(kRed, kMost + 1) + ";Notes,com.notes," + iconBase64(kBlue, kMost));
    drainMainQueue();
    ASSERT_EQ(dock->icons.size(), 1u);
    EXPECT_EQ(dock->icons[0].appKey, "com.notes");
    EXPECT_TRUE(capture.contains(std::to_string(kMost + 1) + "x" + std::to_string(kMost + 1) + " is too large"));
}

// Records sent faster than they decode wait with their whole list each: beyond a bound they
// are dropped, and the room comes back as decodes end or are dropped unrun.
TEST_F(AppRecordsTest, IconRecordsWaitingForDecodingAreBounded) {
    std::vector<std::function<void()>> held;
    handler.setIconDecodeExecutor([&](std::function<void()> work) { held.push_back(std::move(work)); });
    // A third of the bound and a byte: two wait, the third would pass it.
    const InboundRecord record("APPICON|" + std::string(CorvaneProtocolHandler::kMaxIconDecodeBytes / 3 + 1, 'A'));
    const auto send = [&] { return handler.processAppRecord(record.fields()); };
    pf::test::LogCapture capture;
    // A dropped record still returns true, as its command word was recognised. Of five, two are
    // held and three are logged as dropped.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(send());
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(capture.count("still wait for decoding"), 3u);

    // The finished task stays in the vector, so its room has to come back when the work ends, not
    // when the task is destroyed. That is also why the count goes from 2 to 3.
    held[0]();
    send();
    EXPECT_EQ(held.size(), 3u) << "a finished decode makes room";
    // Destroys two tasks that never ran. If they kept their room, neither of the next two records
    // would be held.
    held.clear();
    for (int i = 0; i < 2; ++i) send();
    EXPECT_EQ(held.size(), 2u) << "tasks dropped unrun make room";
}

// A decode still waiting when its link ends is work for a dock already emptied.
TEST_F(AppRecordsTest, IconsWaitingWhenTheLinkEndsAreNotDecoded) {
    std::vector<std::function<void()>> held;
    handler.setIconDecodeExecutor([&](std::function<void()> work) { held.push_back(std::move(work)); });
    // Decoding these bytes would log "Application icon skipped", so the absence of that message
    // shows that no decode took place. A real picture would leave no such trace.
    const std::string notAPicture = Utils::base64StringFromData({'h', 'i', '!'}, 0);
    process("APPICON|Mail,com.mail," + notAPicture);
    process("APPICON|Notes,com.notes," + notAPicture);
    // Comes after both records were handed over and before either task runs, which is the moment
    // the test is about.
    handler.setConnected(false);
    pf::test::LogCapture capture;
    ASSERT_EQ(held.size(), 2u);
    std::thread worker([&] {
        for (const auto& work : held) work();
    });
    worker.join();
    EXPECT_FALSE(capture.contains("Application icon skipped")) << "a decode ran";
}

TEST_F(AppRecordsTest, IconsWithoutADockAreNotDecoded) {
    decodeInline();
    // Without a dock nothing reaches the executor at all, unlike a malformed icon record, which
    // still starts a task.
    handler.setAppLauncherDelegate({});
    process("APPICON|Mail,com.mail," + iconBase64(kRed));
    EXPECT_EQ(decodes, 0);
}

TEST_F(AppRecordsTest, IconsForADockGoneMeanwhileAreDropped) {
    std::vector<std::function<void()>> held;
    handler.setIconDecodeExecutor([&](std::function<void()> work) { held.push_back(std::move(work)); });
    process("APPICON|Mail,com.mail," + iconBase64(kRed));
    // Watches the dock without owning it. After the reset it must be gone for good, so neither the
    // handler nor the waiting task may hold an owning pointer; the task then runs with no dock to
    // deliver to.
    std::weak_ptr<FakeLauncher> gone = dock;
    dock.reset();
    ASSERT_EQ(held.size(), 1u);
    held[0]();
    drainMainQueue();
    EXPECT_TRUE(gone.expired());
}

// The dock is emptied when the link ends and again at the next login: an icon of the link
// before that is decoded late must not fill it, nor take the place of the new link's own.
TEST_F(AppRecordsTest, IconsOfALinkThatEndedBeforeTheirDeliveryAreDropped) {
    const struct {
        const char* name;
        std::vector<bool> changes;  // setConnected() calls while the decode is under way
    } cases[] = {{"LinkEnds", {false}}, {"NextLinkLogsIn", {false, true}}};
    // In the second case the handler is connected again when the old icon is ready. Asking only
    // whether there is a link now would let it through; what counts is whether the link is still
    // the one the record came on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share the fixture's dock, so icons from the previous round are removed first.
        dock->icons.clear();
        std::vector<std::function<void()>> held;
        handler.setIconDecodeExecutor([&](std::function<void()> work) { held.push_back(std::move(work)); });
        process("APPLIST|Mail,1,com.mail,7,x,1.0,1");
        process("APPICON|Mail,com.mail," + iconBase64(kRed));
        // Falls between the arrival of the record and its decode, so the task belongs to a link
        // that has ended by the time it runs.
        for (const bool connected : c.changes) handler.setConnected(connected);
        ASSERT_EQ(held.size(), 1u);
        held[0]();
        drainMainQueue();
        EXPECT_TRUE(dock->icons.empty());

        // An icon that arrives after the changes is delivered, even in the case whose last call
        // was setConnected(false). Its blue tells it from the red one that had to be dropped.
        process("APPICON|Mail,com.mail," + iconBase64(kBlue));
        // The old task still sits at index 0, so the new one is at index 1.
        ASSERT_EQ(held.size(), 2u);
        held[1]();
        drainMainQueue();
        ASSERT_EQ(dock->icons.size(), 1u);
        EXPECT_EQ(dock->icons[0].image->pixelAt(1, 1), kBlue);
    }
}

// Only a name and key an application list can carry are kept: longer ones could never be
// shown, and at up to a megabyte each thousands of them were held. The rest of the record
// still arrives.
TEST_F(AppRecordsTest, IconsWithANameOrKeyNoListCarriesAreSkipped) {
    constexpr std::size_t kMost = CorvaneProtocolHandler::kAppListBounds.maxFieldLength;
    const struct {
        std::size_t nameLength, keyLength;
        bool delivered;
    } cases[] = {{4, 5000, false}, {5000, 4, false}, {4, kMost, true}, {kMost, 4, true}};
    decodeInline();
    const std::string red = iconBase64(kRed);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "name " << c.nameLength << ", key " << c.keyLength);
        dock->icons.clear();
        const std::string name(c.nameLength, 'n'), key(c.keyLength, 'k');
        // The Notes icon follows the tested one in the same record, so its arrival shows that only
        // the item with the long field is skipped.
        EXPECT_TRUE(process("APPICON|" + name + "," + key + "," + red + ";Notes,com.notes," + iconBase64(kBlue)));
        drainMainQueue();
        std::vector<std::string> keys;
        for (const auto& icon : dock->icons) keys.push_back(icon.appKey);
        std::vector<std::string> expected{"com.notes"};
        // Goes in front, since the tested icon precedes Notes in the record.
        if (c.delivered) expected.insert(expected.begin(), key);
        EXPECT_EQ(keys, expected);
    }
}

// --- Icon files -------------------------------------------------------------------------------

TEST_F(AppRecordsTest, IconFileIsReadFromTheTemporaryDirectoryByASafeName) {
    // The handler looks for the application's name followed by "_icon.png", so "Mail" leads to
    // this file.
    const auto path = client->getPathForLocalfile("Mail_icon.png");
    ASSERT_TRUE(path);
    ASSERT_TRUE(pf::FileUtil::writeAtomically(*path, iconPng(kBlue)));
    // A picture one level up, where "../Outside" would lead.
    ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/../Outside_icon.png", iconPng(kRed)));

    const auto icon = handler.getIconForAppNamed("Mail");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->pixelAt(0, 0), kBlue);
    // "sub/Mail" must not be shortened to "Mail", whose icon is there to be found. "Missing" is an
    // acceptable name without a file, and gives null as well.
    for (const char* name : {"../Outside", "..", ".", "", "sub/Mail", "Missing"}) {
        EXPECT_EQ(handler.getIconForAppNamed(name), nullptr) << name;
    }
}

// An icon file is drawn as small as the dock's icons: a picture past the side any icon is
// decoded at is refused from its header, as for the icons a record carries.
TEST_F(AppRecordsTest, IconFilePastTheIconSideIsNotDecoded) {
    const auto path = client->getPathForLocalfile("Mail_icon.png");
    ASSERT_TRUE(path);
    for (const auto& c : pf::test::picturesAtTheBound(CorvaneProtocolHandler::kMaxIconPixelSide, kBlue)) {
        SCOPED_TRACE(c.name);
        // Each round overwrites the same file before the handler is asked for the icon.
        ASSERT_TRUE(pf::FileUtil::writeAtomically(*path, c.bytes));
        pf::test::LogCapture log;
        const auto icon = handler.getIconForAppNamed("Mail");
        ASSERT_EQ(icon != nullptr, c.shown);
        if (icon) {
            EXPECT_EQ(icon->pixelAt(0, 0), kBlue);
        }
        // Checked in both directions: a refused picture has to leave the message, and one that is
        // shown must not.
        EXPECT_EQ(log.contains("too large"), !c.shown);
    }
}

// --- Records too short or malformed -------------------------------------------------------------

struct MalformedCase {
    // "<not a picture>" and "<half a picture>" stand for such Base64 data.
    std::string record;
    // What reached the dock and the main screen: list sizes per call, decodes started.
    std::vector<std::size_t> appLists;
    // One number for each call. An empty vector means the delegate was not called, while {0} means
    // it was called with an empty list.
    std::vector<std::size_t> windowLists;
    std::vector<std::size_t> programLists;
    // Tasks handed to the executor, whether or not an icon came of them.
    int decodes;
    // Icons that reached the dock once the main queue was drained.
    std::size_t icons;
};

class MalformedAppRecordTest : public AppRecordsTest, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedAppRecordTest, ChangesNothingBeyondWhatItCarries) {
    const auto& c = GetParam();
    decodeInline();
    std::string record = c.record;
    const std::string picture = iconBase64(kRed);
    // Puts the real data in place of a marker; records without one pass unchanged. Half of the
    // Base64 text gives a picture that begins properly and breaks off.
    for (const auto& [marker, data] :
         {std::pair<std::string, std::string>{"<not a picture>", Utils::base64StringFromData({'h', 'i', '!'}, 0)},
          {"<half a picture>", picture.substr(0, picture.size() / 2)}}) {
        if (const auto at = record.find(marker); at != std::string::npos) record.replace(at, marker.size(), data);
    }
    // Holds for every row: a known command word is taken however little follows it.
    EXPECT_TRUE(process(record));
    // Needed before counting icons, since their delivery waits on the main queue even though
    // decoding was inline.
    drainMainQueue();

    std::vector<std::size_t> appLists, windowLists, programLists;
    for (const auto& list : dock->lists) appLists.push_back(list.size());
    for (const auto& list : dock->windowLists) windowLists.push_back(list.windows.size());
    for (const auto& list : mainDelegate->programLists) programLists.push_back(list.size());
    EXPECT_EQ(appLists, c.appLists);
    EXPECT_EQ(windowLists, c.windowLists);
    EXPECT_EQ(programLists, c.programLists);
    EXPECT_EQ(decodes, c.decodes);
    EXPECT_EQ(dock->icons.size(), c.icons);
    // None of these records may cause an answer to be sent.
    EXPECT_TRUE(sender->sent.empty());
}

// A missing field and an empty one differ: "APPLIST" calls nobody, "APPLIST|" delivers an empty
// list. ",," holds three empty sub-fields, enough for one entry, and the field after it is
// ignored. A window list needs a mode that is a number and fits: "one" and 99999999999, above the
// 2147483647 of a 32-bit int, stop the whole record. Each icon record with a list field starts a
// decode, yet none of these yields an icon.
INSTANTIATE_TEST_SUITE_P(
    Records, MalformedAppRecordTest,
    testing::Values(
        MalformedCase{"APPLIST", {}, {}, {}, 0, 0},
        MalformedCase{"APPLIST|", {0}, {}, {}, 0, 0},
        MalformedCase{"APPLIST|Mail", {0}, {}, {}, 0, 0},
        MalformedCase{"APPLIST|Mail,1", {0}, {}, {}, 0, 0},
        MalformedCase{"APPLIST|;;,;", {0}, {}, {}, 0, 0},
        MalformedCase{"APPLIST|,,|extra", {1}, {}, {}, 0, 0},
        MalformedCase{"APPWINDOWLIST", {}, {}, {}, 0, 0},
        MalformedCase{"APPWINDOWLIST|1", {}, {}, {}, 0, 0},
        MalformedCase{"APPWINDOWLIST|one|Inbox,1", {}, {}, {}, 0, 0},
        MalformedCase{"APPWINDOWLIST|99999999999|Inbox,1", {}, {}, {}, 0, 0},
        MalformedCase{"APPWINDOWLIST|1|", {}, {0}, {}, 0, 0},
        MalformedCase{"APPWINDOWLIST|1|Inbox", {}, {0}, {}, 0, 0},
        MalformedCase{"APPICON", {}, {}, {}, 0, 0},
        MalformedCase{"APPICON|", {}, {}, {}, 1, 0},
        MalformedCase{"APPICON|Mail,com.mail", {}, {}, {}, 1, 0},
        MalformedCase{"APPICON|Mail,com.mail,", {}, {}, {}, 1, 0},
        MalformedCase{"APPICON|Mail,com.mail,@@@@", {}, {}, {}, 1, 0},
        MalformedCase{"APPICON|Mail,com.mail,<not a picture>", {}, {}, {}, 1, 0},
        MalformedCase{"APPICON|Mail,com.mail,<half a picture>", {}, {}, {}, 1, 0},
        MalformedCase{"MANAGEDPROGRAMLIST", {}, {}, {}, 0, 0},
        MalformedCase{"MANAGEDPROGRAMLIST|Backup", {}, {}, {0}, 0, 0}));

TEST_F(AppRecordsTest, OtherCommandWordsAreNotTaken) {
    // The word must match exactly: lower case and a longer word that merely starts with APPLIST
    // are both turned down, as is an empty record. False tells the caller that the record was not
    // handled here.
    for (const char* record : {"", "ALIVE", "applist|A,1,k", "APPLISTS|A,1,k", "PRESENTATIONINFO|x"}) {
        EXPECT_FALSE(process(record)) << record;
    }
    EXPECT_TRUE(dock->lists.empty());
}

} // namespace
} // namespace trevlin::test
