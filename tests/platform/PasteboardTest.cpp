/*
 * Exercises pasteboards that live in process memory or, once persistent, in a property list file
 * shared with other processes. The tests follow the change count and the items through writes,
 * changes of persistence, removal and edits made to the file from outside. Several put a file in
 * place directly, or act from a child process under another user, to check that a board neither
 * loses nor overwrites what someone else stored. The last ones cover odd names, concurrent writers
 * and a FIFO where the file should be.
 */
#include "platform/device/Pasteboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Plist.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

class PasteboardTest : public ::testing::Test {
protected:
    // Takes the name as it appears on disk, extension included, because a pasteboard name may be
    // encoded on its way to a file name.
    std::string fileOf(const std::string& fileName) const { return home.path() + "/Library/Pasteboards/" + fileName; }

    test::TempHome home;
};

TEST_F(PasteboardTest, EachWriteReplacesTheItemAndCountsAsAChange) {
    // The second argument says whether to create a missing board; with false, a name that nobody
    // has made gives null.
    const auto board = Pasteboard::pasteboardWithName("scratch", true);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->changeCount(), 0);
    EXPECT_FALSE(board->string());

    board->setString("Would you like to call: 555-0100?");
    EXPECT_EQ(board->string(), "Would you like to call: 555-0100?");
    EXPECT_EQ(board->pasteboardTypes(), std::vector<std::string>{Pasteboard::kTypeUTF8PlainText});

    const Data jpeg{0xff, 0xd8, 0xff, 0xe0};
    board->setImageData(jpeg, Pasteboard::kTypeJPEG);
    EXPECT_EQ(board->imageData(), jpeg);
    EXPECT_FALSE(board->string()) << "an image replaces the text";

    board->setValue(Value(Dictionary{{"SharedUDID", "abc"}}), "org.SharedUDID");
    EXPECT_EQ(board->valueForPasteboardType("org.SharedUDID")["SharedUDID"], Value("abc"));
    EXPECT_FALSE(board->dataForPasteboardType("org.SharedUDID")) << "a dictionary is no data";
    // One for each of the three writes: text, image and dictionary. The reads in between add
    // nothing.
    EXPECT_EQ(board->changeCount(), 3);
}

TEST_F(PasteboardTest, NamedPasteboardLivesInTheProcessUntilMadePersistent) {
    EXPECT_FALSE(Pasteboard::pasteboardWithName("org.SharedUDID.slot.0", false));
    auto board = Pasteboard::pasteboardWithName("org.SharedUDID.slot.0", true);
    board->setString("in memory");
    // The lookup returns the very same object, not a second board with equal contents.
    EXPECT_EQ(Pasteboard::pasteboardWithName("org.SharedUDID.slot.0", false), board);
    EXPECT_FALSE(FileUtil::fileExists(fileOf("org.SharedUDID.slot.0.plist")));

    board->setPersistent(true);
    EXPECT_TRUE(FileUtil::fileExists(fileOf("org.SharedUDID.slot.0.plist")));
    EXPECT_EQ(board->string(), "in memory");
    // Moving the contents to disk is not a change when no file was there before, so the count
    // stays at the one write.
    EXPECT_EQ(board->changeCount(), 1);

    // Going back deletes the file but carries its contents into memory.
    board->setPersistent(false);
    EXPECT_FALSE(FileUtil::fileExists(fileOf("org.SharedUDID.slot.0.plist")));
    EXPECT_EQ(board->string(), "in memory");

    Pasteboard::removePasteboardWithName("org.SharedUDID.slot.0");
    EXPECT_FALSE(Pasteboard::pasteboardWithName("org.SharedUDID.slot.0", false));
    // A handle kept across the removal stays usable and reads as empty.
    EXPECT_FALSE(board->string());
}

// Another process stored a pasteboard of the name after this one made its own in memory: the
// count its readers saw goes on from there, never back.
TEST_F(PasteboardTest, MadePersistentOverAnotherProcesssFileTheCountGoesOn) {
    const auto board = Pasteboard::pasteboardWithName("shared", true);
    board->setString("ours");
    ASSERT_TRUE(FileUtil::createDirectory(home.path() + "/Library/Pasteboards"));
    const Value theirs(Dictionary{{"changeCount", 5}, {"items", Dictionary{{"t", "theirs"}}}});
    ASSERT_TRUE(FileUtil::writeAtomically(fileOf("shared.plist"),
                                          *Plist::dataWithPropertyList(theirs, Plist::Format::Binary)));

    board->setPersistent(true);
    // The stored count of 5 is larger than our 1, so it goes on from there to 6, while our own
    // text replaces theirs.
    EXPECT_EQ(board->changeCount(), 6);
    EXPECT_EQ(board->string(), "ours");
}

// Any app of the user may write the folder: a count at the top of its range stays there.
TEST_F(PasteboardTest, ACountStoredAtItsLargestStaysThere) {
    // Adding one to this value would overflow a signed integer, which is undefined behaviour in
    // C++.
    constexpr auto kLargest = std::numeric_limits<long long>::max();
    ASSERT_TRUE(FileUtil::createDirectory(home.path() + "/Library/Pasteboards"));
    const Data theirs = *Plist::dataWithPropertyList(
        Value(Dictionary{{"changeCount", kLargest}, {"items", Dictionary{}}}), Plist::Format::Binary);

    // First way to meet the count: the board is found on disk and then written to.
    ASSERT_TRUE(FileUtil::writeAtomically(fileOf("written.plist"), theirs));
    const auto written = Pasteboard::pasteboardWithName("written", false);
    ASSERT_TRUE(written);
    written->setString("ours");
    EXPECT_EQ(written->changeCount(), kLargest);

    // Second way: the board must be made in memory before the file appears, or it would be found
    // on disk and the merge in setPersistent would not be tested.
    const auto persisted = Pasteboard::pasteboardWithName("persisted", true);
    ASSERT_TRUE(FileUtil::writeAtomically(fileOf("persisted.plist"), theirs));
    persisted->setPersistent(true);
    EXPECT_EQ(persisted->changeCount(), kLargest);
}

// Another process (Python's plistlib, sharing no code with us) reads what we stored and
// stores its own update, which we then see; a pasteboard only that process created is found.
TEST_F(PasteboardTest, PersistentPasteboardIsSharedWithOtherProcesses) {
    Pasteboard::generalPasteboard()->setString("from us");
    const auto named = Pasteboard::pasteboardWithName("com.nordwelldesign.Kestrel-Connect.data", true);
    // Made persistent before the write, so the data has to reach the file through setData itself.
    named->setPersistent(true);
    named->setData(Data{1, 2, 3}, "com.nordwelldesign.kestrelconnect.data");

    // The script checks that text is stored as a string and data as bytes, and that one write gave
    // a count of 1. It then raises the general board's count to 2 with new text and creates a
    // third file with a count of 7. A failed assert ends Python with a non-zero status, which the
    // check on the command reports.
    const char* script = R"(
import plistlib, sys
general, named, created = sys.argv[1:4]
with open(general, 'rb') as f: p = plistlib.load(f)
assert p['changeCount'] == 1 and p['items'] == {'public.utf8-plain-text': 'from us'}, p
with open(named, 'rb') as f: q = plistlib.load(f)
assert q['items']['com.nordwelldesign.kestrelconnect.data'] == b'\x01\x02\x03', q
p['changeCount'] += 1
p['items'] = {'public.utf8-plain-text': 'from them'}
with open(general, 'wb') as f: plistlib.dump(p, f, fmt=plistlib.FMT_BINARY)
with open(created, 'wb') as f: plistlib.dump({'changeCount': 7, 'items': {'t': 'x'}}, f, fmt=plistlib.FMT_BINARY)
)";
    ASSERT_EQ(test::runCommand({"python3", "-c", script, fileOf("general.plist"),
                                fileOf("com.nordwelldesign.Kestrel-Connect.data.plist"), fileOf("theirs.plist")}),
              0);

    const auto general = Pasteboard::generalPasteboard();
    // The object for this board may already exist in the process, so the read has to pick up the
    // file as it is now.
    EXPECT_EQ(general->string(), "from them");
    EXPECT_EQ(general->changeCount(), 2);

    // Many names at once answer as one lookup each would: theirs from the disk, ours from
    // this process (persistent or not), nothing for a name nobody made.
    const auto onlyHere = Pasteboard::pasteboardWithName("only here", true);
    // Results come back in the order of the names asked for, with null in the place of a name that
    // does not exist.
    const auto found = Pasteboard::existingPasteboardsWithNames(
        {"theirs", "only here", "absent", "com.nordwelldesign.Kestrel-Connect.data"});
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(found[0] && found[0]->isPersistent());
    EXPECT_EQ(found[1], onlyHere);
    EXPECT_FALSE(found[2]);
    EXPECT_EQ(found[3], named);

    const auto theirs = Pasteboard::pasteboardWithName("theirs", false);
    EXPECT_EQ(theirs, found[0]) << "one object per pasteboard";
    ASSERT_TRUE(theirs);
    EXPECT_TRUE(theirs->isPersistent());
    EXPECT_EQ(theirs->valueForPasteboardType("t"), Value("x"));
    EXPECT_EQ(theirs->changeCount(), 7);
}

// The folder cannot be listed (here: by a user who may pass through it but not read it), but
// the pasteboards in it are still there: a caller looking for a free slot must not take one
// that another app holds.
TEST_F(PasteboardTest, NamesLookedUpTogetherAreFoundWhenTheFolderCannotBeListed) {
    // Root is not held back by permission bits, so the check must run as another user, and only
    // root can switch to one.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    const std::string folder = home.path() + "/Library/Pasteboards";
    ASSERT_TRUE(FileUtil::createDirectory(folder));
    // The file is empty on purpose: the lookup has to report that the board exists, whatever the
    // file holds.
    ASSERT_TRUE(FileUtil::writeAtomically(folder + "/theirs.plist", Data{}));
    // Mode 0711 gives other users the execute bit alone: they can open a path they know but cannot
    // list the directory.
    for (const std::string& path : {home.path(), home.path() + "/Library", folder}) {
        ASSERT_EQ(::chmod(path.c_str(), 0711), 0);
    }
    // The child reports through its exit status: 4 means the folder could be listed after all, so
    // the setup proves nothing, 1 means a wrong lookup, 0 success.
    const auto status = test::exitStatusAsNobody(
        [&] {
            if (FileUtil::contentsOfDirectory(folder)) return 4;  // the folder must refuse a listing
            const auto found = Pasteboard::existingPasteboardsWithNames({"theirs", "absent"});
            return found.size() == 2 && found[0] && found[0]->isPersistent() && !found[1] ? 0 : 1;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the child never ended";
    EXPECT_EQ(*status, 0) << "1: \"theirs\" not found, or \"absent\" found";
}

// A file that is there but cannot be read now (here: by a user it does not let read it) is
// still another app's: neither written over (its count started again) nor deleted.
TEST_F(PasteboardTest, AFileThatCannotBeReadNowIsKeptAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    struct Case {
        const char* name;
        // One value serves as both the starting state and the expected one, because an act that
        // cannot read the file must leave persistence unchanged.
        bool persistent;  // before and after
        std::function<void(Pasteboard&)> act;
    };
    const Case cases[] = {
        {"a write", true, [](Pasteboard& board) { board.setString("ours"); }},
        {"made not persistent", true, [](Pasteboard& board) { board.setPersistent(false); }},
        {"made persistent", false, [](Pasteboard& board) { board.setPersistent(true); }},
    };
    const std::string folder = home.path() + "/Library/Pasteboards";
    ASSERT_TRUE(FileUtil::createDirectory(folder));
    // The lock file is made in advance and handed over with the folder, so the child can lock,
    // create, rename and delete there. The unreadable store file is then the only obstacle, and a
    // board that ignored it really could replace or delete it.
    ASSERT_TRUE(FileUtil::writeAtomically(folder + "/.lock", Data{}));
    // 65534 is the customary id of the user and group nobody.
    for (const std::string& path : {folder, folder + "/.lock"}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    for (const std::string& path : {home.path(), home.path() + "/Library"}) ASSERT_EQ(::chmod(path.c_str(), 0711), 0);
    const Value theirs(Dictionary{{"changeCount", 2}, {"items", Dictionary{{Pasteboard::kTypeUTF8PlainText, "theirs"}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto board = Pasteboard::pasteboardWithName("shared", true);
        // This comes before their file is written; the other way round, it would merge with that
        // file and raise its count.
        if (c.persistent) board->setPersistent(true);
        // Root's, mode 0600.
        ASSERT_TRUE(FileUtil::writeAtomically(fileOf("shared.plist"),
                                              *Plist::dataWithPropertyList(theirs, Plist::Format::Binary)));
        const auto status = test::exitStatusAsNobody(
            [&] {
                // The act runs in the child on the board prepared above, so the object already has
                // its starting state when the file turns out to be unreadable.
                c.act(*board);
                return board->isPersistent() == c.persistent ? 0 : 1;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(status) << "the child never ended";
        EXPECT_EQ(*status, 0) << "persistence changed, its file unread";
        const auto bytes = FileUtil::readFile(fileOf("shared.plist"));
        ASSERT_TRUE(bytes) << "the file is gone";
        // Comparing the whole list covers both the count, still 2, and the text.
        EXPECT_EQ(Plist::propertyListWithData(*bytes), theirs);
        // Clears the board and its file so that the next case starts from a name nobody holds.
        Pasteboard::removePasteboardWithName("shared");
    }
}

TEST_F(PasteboardTest, NamesThatAreNoPlainFileNameStayInsideTheDirectory) {
    const auto board = Pasteboard::pasteboardWithName("../x", true);
    board->setPersistent(true);
    // The whole name is written as hexadecimal bytes after a percent sign, not just the awkward
    // characters: two dots give 2e2e, the slash 2f and the x 78.
    EXPECT_TRUE(FileUtil::fileExists(fileOf("%2e2e2f78.plist")));
    EXPECT_FALSE(FileUtil::fileExists(home.path() + "/Library/x.plist"));
}

TEST_F(PasteboardTest, ConcurrentWritersLoseNoChange) {
    const auto board = Pasteboard::generalPasteboard();
    constexpr int kThreads = 4;
    constexpr int kWrites = 25;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The number is captured by value since the loop goes on changing t while the threads run.
        writers.emplace_back([t] {
            // Each writer asks for its own handle, as separate parts of the app would.
            const auto mine = Pasteboard::generalPasteboard();
            for (int i = 0; i < kWrites; ++i) mine->setString("writer " + std::to_string(t));
        });
    }
    for (auto& w : writers) w.join();
    // Four threads with 25 writes each must give exactly 100. Two writers that read the same count
    // before storing would leave it lower.
    EXPECT_EQ(board->changeCount(), kThreads * kWrites);
    // Which writer comes last is not fixed, so only the start of the text is checked; rfind with
    // position 0 can match nowhere else.
    EXPECT_EQ(board->string()->rfind("writer ", 0), 0u);
}

TEST_F(PasteboardTest, AFifoInPlaceOfTheFileReadsAsEmptyAndTheNextWriteReplacesIt) {
    ASSERT_TRUE(FileUtil::createDirectory(home.path() + "/Library/Pasteboards"));
    const std::string path = fileOf("general.plist");
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and
    // nobody does so here.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const auto board = Pasteboard::generalPasteboard();
    // The read runs on its own thread so that a blocked open becomes a test failure instead of a
    // hang.
    auto read = std::async(std::launch::async, [&] { return board->string(); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // the end it waits for
        // The reader must be released first: get() waits for it, and so would the destructor of a
        // future made by std::async.
        read.get();
        FAIL() << "the read waited for a writer of the FIFO";
    }
    EXPECT_EQ(read.get(), std::nullopt);

    board->setString("after");
    EXPECT_EQ(board->string(), "after");
    struct stat st{};
    // lstat describes the path itself without following a link, so this shows that the write put a
    // regular file there and did not write into the FIFO.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

} // namespace
} // namespace pf
