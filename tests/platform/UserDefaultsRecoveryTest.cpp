// What a broken disk or a killed process can leave of a settings file, and what the store makes
// of it: an unreadable file is moved aside once and the store starts from its defaults, the
// temporary files of killed writers go, and a write that fails says so.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/FullDisk.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NestedPlist.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

// An ordinary run leaves this unset and the child cases skip; a parent test sets it to its own
// home, so both processes work on the same files.
constexpr const char* kChildHomeVariable = "TREVLIN_RECOVERY_CHILD_HOME";
constexpr const char* kKilledWriterSuite = "com.halvenworks.killed";
// The log text expected by the parent test, "removed 3 temporary files", spells this number out,
// so the two change together.
constexpr int kKilledWriters = 3;

std::string preferencesPath(const std::string& suite) { return Directories::preferencesDirectory() + "/" + suite + ".plist"; }

// Goes past the store, which then meets the file as something already on disk. A failed ASSERT
// returns from this helper only; the calling test runs on.
void writeSettings(const std::string& path, const Dictionary& contents) {
    ASSERT_TRUE(FileUtil::writeAtomically(path, *Plist::dataWithPropertyList(Value(contents), Plist::Format::Binary)));
}

// Each line adds 0 or 1, so a line that holds the fragment twice still counts once.
std::size_t linesWith(const test::LogCapture& log, const std::string& fragment) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.find(fragment) != std::string::npos;
    return n;
}

// lstat does not follow links, so a symlink counts as present whatever it points to. With stat,
// the answer for a link would be about its target.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class UserDefaultsRecoveryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one starts with a home of its
    // own.
    test::TempHome home_;
};

TEST_F(UserDefaultsRecoveryTest, AnUnreadableFileIsMovedAsideOnceAndTheStoreStartsFromItsDefaults) {
    // The maker holds its own copy of the bytes, because it is called from the table long after
    // this argument is gone.
    const auto bytes = [](Data contents) {
        return [contents](const std::string& path) { ASSERT_TRUE(FileUtil::writeAtomically(path, contents)); };
    };
    // Each row puts something different at the settings path and gives the words the log must use
    // for it.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* problem;
    } cases[] = {
        {"XML one level too deep", bytes(test::nestedXmlPlist(Plist::kMaxNesting + 1)), "nesting too deep"},
        {"binary one level too deep", bytes(test::nestedBinaryPlist(Plist::kMaxNesting + 1)), "nesting too deep"},
        {"symlink to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
         "not a regular file"},
        {"FIFO without a writer", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"directory", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, "not a regular file"},
        {"larger than any settings file",
         [](const std::string& path) {
             // The stream creates an empty file and closes it at once; truncate then stretches it
             // to 4194305 bytes, one more than 4 MiB, without that much being written.
             std::ofstream{path};
             ASSERT_EQ(::truncate(path.c_str(), (4 << 20) + 1), 0);
         },
         "File too large"},
        {"no dictionary", bytes(*Plist::dataWithPropertyList(Array{1, 2}, Plist::Format::Binary)), "not a dictionary"},
        {"garbage", bytes(dataFromString("bplist00 and then nothing of a table")), "malformed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A suite for each row keeps one row's store and moved file out of the next row's checks.
        const std::string suite = "com.halvenworks.unreadable" + std::to_string(++n);
        const std::string path = preferencesPath(suite);
        c.make(path);
        // The capture has to be in place before the store exists, since opening the store may
        // already log the move.
        test::LogCapture log;
        UserDefaults defaults(suite);
        defaults.registerDefaults({{"SoundOn", true}});

        EXPECT_TRUE(defaults.boolForKey("SoundOn"));
        // "Deep" is the key under which the nested files hold their value; nil shows that nothing
        // was taken from a file refused partway.
        EXPECT_TRUE(defaults.objectForKey("Deep").isNil());
        // The original name must be free again: the file is moved, not copied, and for the symlink
        // row it is the link itself that has to go.
        EXPECT_FALSE(exists(path));
        EXPECT_TRUE(exists(path + ".unreadable"));
        EXPECT_EQ(linesWith(log, "moved unreadable " + path), 1u);
        // Together with the total of one line checked at the end of the row, this means the path
        // and the reason stand in the same message.
        EXPECT_EQ(linesWith(log, c.problem), 1u);

        // The next write makes a sound file again, and nothing more is said.
        defaults.setBool(false, "SoundOn");
        ASSERT_TRUE(defaults.synchronize());
        auto back = FileUtil::readFile(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(Plist::propertyListWithData(*back), Value(Dictionary{{"SoundOn", false}}));
        // Still the one line from the start: neither the change nor the successful write logged
        // anything.
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

// Someone clearing the app's data while it runs: the next change makes the folder again rather
// than every later one being lost.
TEST_F(UserDefaultsRecoveryTest, AFolderDeletedWhileRunningIsMadeAgainAtTheNextWrite) {
    // The rows remove different trees: the first the preferences folder alone, the second the
    // whole AppGroup folder above the group store, so parent folders may have to be made again
    // too.
    const struct {
        const char* suite;
        std::string removed;
    } cases[] = {
        {"com.halvenworks.gone", Directories::preferencesDirectory()},
        {"group.com.halvenworks.gone", Directories::home() + "/AppGroup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suite);
        UserDefaults defaults(c.suite);
        defaults.setObject("10.0.0.2", "UseIP");
        ASSERT_TRUE(defaults.synchronize());
        ASSERT_TRUE(FileUtil::removeItem(c.removed));

        defaults.setBool(true, "SoundOn");
        Error error;
        EXPECT_TRUE(defaults.synchronize(&error)) << error.localizedDescription();
        auto bytes = FileUtil::readFile(defaults.path());
        ASSERT_TRUE(bytes);
        // UseIP is gone because it had already been written and went with the folder. Only the
        // change made since then was pending, so a store that wrote back all it remembered would
        // fail here.
        EXPECT_EQ(Plist::propertyListWithData(*bytes), Value(Dictionary{{"SoundOn", true}}));
    }
}

// The counterpart of the rows with kMaxNesting + 1 levels above: the two tests hold the limit from
// both sides, so moving it by one in either direction fails one of them.
TEST_F(UserDefaultsRecoveryTest, TheDeepestAcceptedFileIsReadInBothFormats) {
    const struct {
        const char* name;
        Data bytes;
    } cases[] = {{"binary", test::nestedBinaryPlist(Plist::kMaxNesting)},
                 {"XML", test::nestedXmlPlist(Plist::kMaxNesting)}};
    for (const auto& c : cases) {
        const std::string suite = std::string("com.halvenworks.deepest.") + c.name;
        ASSERT_TRUE(FileUtil::writeAtomically(preferencesPath(suite), c.bytes));
        test::LogCapture log;
        UserDefaults defaults(suite);
        EXPECT_EQ(defaults.objectForKey("Deep"), test::nestedValue(Plist::kMaxNesting)) << c.name;
        // A silent log shows that the file was accepted as it stood and not moved aside.
        EXPECT_TRUE(log.lines().empty()) << c.name;
    }
}

// A writer of the store killed before it committed: the killed-writer test runs this as its
// child, which kills itself with its temporary files open.
TEST(UserDefaultsChildProcess, WritersKilledBeforeCommit) {
    const char* home = std::getenv(kChildHomeVariable);
    // Without this skip an ordinary run would reach the SIGKILL below and take the whole test
    // program down.
    if (!home) GTEST_SKIP() << "runs only as a child of TemporaryFilesOfKilledWritersGoAtTheNextStart";
    // Has to come before any path is asked for, since the preferences folder is derived from the
    // home.
    Directories::setHome(home);
    const std::string path = preferencesPath(kKilledWriterSuite);
    // Taken as a live writer takes it, and held until the process dies.
    const FileLock lock(path + ".lock");
    ASSERT_TRUE(lock.locked());
    AtomicFileWriter writers[kKilledWriters];
    const std::uint8_t half[] = {'b', 'p', 'l', 'i', 's', 't'};
    // SIGKILL cannot be caught, so no destructor of these writers runs and their three files stay
    // on the disk, each with only the first six bytes of a plist.
    for (auto& writer : writers) ASSERT_TRUE(writer.open(path) && writer.append(half));
    ::kill(::getpid(), SIGKILL);
}

TEST_F(UserDefaultsRecoveryTest, TemporaryFilesOfKilledWritersGoAtTheNextStart) {
    const std::string path = preferencesPath(kKilledWriterSuite);
    writeSettings(path, {{"SoundOn", false}});
    // /proc/self/exe is this test program itself, started again with a filter that lets only the
    // child case run.
    const int status = test::runCommand(
        {"/proc/self/exe", "--gtest_filter=UserDefaultsChildProcess.WritersKilledBeforeCommit"},
        {std::string(kChildHomeVariable) + "=" + home_.path()});
    ASSERT_NE(status, 0) << "the child must die before it commits";
    // A child that failed one of its assertions would also end with a non-zero status; the three
    // files left behind show that it got as far as the kill.
    ASSERT_EQ(AtomicFileWriter::temporaryFilesOf(path).size(), std::size_t{kKilledWriters});

    test::LogCapture log;
    UserDefaults defaults(kKilledWriterSuite);
    // No read or write is needed for the clean-up: constructing the store is enough.
    EXPECT_TRUE(AtomicFileWriter::temporaryFilesOf(path).empty());
    EXPECT_EQ(linesWith(log, "removed 3 temporary files"), 1u);
    EXPECT_FALSE(defaults.boolForKey("SoundOn"));
    // Vectors compare element by element, so this fixes the order of the names as well, and any
    // further file in the folder fails the test.
    EXPECT_EQ(FileUtil::contentsOfDirectory(Directories::preferencesDirectory()),
              (std::vector<std::string>{"com.halvenworks.killed.plist", "com.halvenworks.killed.plist.lock"}));
}

// The app and the widget share the group store: a start must not take the temporary file of
// the other process's write in progress. Here the other writer is this test, holding the lock.
constexpr const char* kFirstUseSuite = "com.halvenworks.firstuse";

// The child of AStoreFirstUsedWithNoDescriptorLeftReadsItsFileAtTheNextLook: its first use of
// the store comes while every descriptor is taken.
TEST(UserDefaultsChildProcess, FirstUseWithNoDescriptorLeft) {
    const char* home = std::getenv(kChildHomeVariable);
    if (!home) GTEST_SKIP() << "runs only as a child of AStoreFirstUsedWithNoDescriptorLeftReadsItsFileAtTheNextLook";
    Directories::setHome(home);
    // The undefined-behaviour checker needs a descriptor the first time it meets a type:
    // meet a store's and a failed read's here first.
    EXPECT_TRUE(UserDefaults("com.halvenworks.warm").objectForKey("Host").isNil());
    Error warm;
    EXPECT_FALSE(FileUtil::readRegularFile(home + std::string("/none"), 1, &warm));
    // The optional is declared outside the scope below so that the store can be constructed inside
    // it and still be used after the descriptors are free again.
    std::optional<UserDefaults> defaults;
    {
        // Gives the descriptors back at the closing brace. The expectations stand after it because
        // they need the file to be readable.
        const test::AllDescriptorsTaken taken;
        defaults.emplace(kFirstUseSuite);
    }
    // The first look could not open the file. Getting the stored value now shows that the store
    // did not settle for treating the file as absent.
    EXPECT_EQ(defaults->stringForKey("Host"), "192.168.1.20");
    // Changes one key and leaves Host alone. A store that still believed its file empty would
    // write SoundOn only and lose Host, which the parent checks.
    defaults->setBool(true, "SoundOn");
    Error error;
    EXPECT_TRUE(defaults->synchronize(&error)) << error.localizedDescription();
}

TEST_F(UserDefaultsRecoveryTest, AStoreFirstUsedWithNoDescriptorLeftReadsItsFileAtTheNextLook) {
    const std::string path = preferencesPath(kFirstUseSuite);
    // SoundOn starts as false, so finding true afterwards proves that the child's write arrived.
    writeSettings(path, {{"Host", "192.168.1.20"}, {"SoundOn", false}});
    // A skipped child also exits with 0, so the status alone proves little; the file contents
    // checked below settle it.
    EXPECT_EQ(test::runCommand({"/proc/self/exe", "--gtest_filter=UserDefaultsChildProcess.FirstUseWithNoDescriptorLeft"},
                               {std::string(kChildHomeVariable) + "=" + home_.path()}),
              0);
    const auto bytes = FileUtil::readFile(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(Plist::propertyListWithData(*bytes), Value(Dictionary{{"Host", "192.168.1.20"}, {"SoundOn", true}}));
}

TEST_F(UserDefaultsRecoveryTest, TheTemporaryFileOfALiveWriterStays) {
    const std::string suite = "com.halvenworks.live";
    const std::string path = preferencesPath(suite);
    writeSettings(path, {{"SoundOn", false}});
    // The held lock is what sets this writer apart from the killed ones, whose files are removed
    // at the next start.
    const FileLock lock(path + ".lock");
    ASSERT_TRUE(lock.locked());
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.open(path));
    // Kept in a variable because the committed file is compared with these bytes one by one at the
    // end.
    const Data next = *Plist::dataWithPropertyList(Dictionary{{"SoundOn", true}}, Plist::Format::Binary);
    ASSERT_TRUE(writer.append(next));

    // Constructed on the thread that holds the lock: a constructor that waited for the lock to
    // come free would hang here.
    UserDefaults defaults(suite);
    EXPECT_EQ(AtomicFileWriter::temporaryFilesOf(path).size(), 1u);
    Error error;
    // Committing needs the temporary file to be still there, so this fails if the store's start
    // took it away.
    EXPECT_TRUE(writer.commit(&error)) << error.localizedDescription();
    EXPECT_EQ(FileUtil::readFile(path), next);
}

TEST_F(UserDefaultsRecoveryTest, AWriteToAFullDiskFailsSaysSoOnceAndKeepsTheChanges) {
    const std::string directory = Directories::preferencesDirectory();
    // Laid over the preferences folder before the store is constructed, so that everything the
    // store does there meets the full disk.
    test::FullDisk disk(directory);
    if (!disk.mounted()) GTEST_SKIP() << "needs the test network's mount namespace: " << disk.problem();
    test::LogCapture log;
    UserDefaults defaults("com.halvenworks.full");
    defaults.setObject("10.0.0.2", "UseIP");

    // Each attempt must report the error to its caller, while the log gets one line for the whole
    // run of failures.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Error error;
        EXPECT_FALSE(defaults.synchronize(&error));
        EXPECT_EQ(error.domain(), Error::kPOSIXDomain);
        EXPECT_EQ(error.code(), ENOSPC) << error.localizedDescription();
    }
    EXPECT_EQ(linesWith(log, "could not synchronize"), 1u);
    // The change stays readable in memory although it never reached the disk.
    EXPECT_EQ(defaults.stringForKey("UseIP"), "10.0.0.2");
    // Three failed writes leave nothing half written behind, which on a full disk would use up
    // still more room.
    EXPECT_TRUE(AtomicFileWriter::temporaryFilesOf(defaults.path()).empty());

    disk.makeRoom();
    // No value is set in between, so this writes only if the failed attempts left the change
    // marked as pending.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(linesWith(log, "written again"), 1u);
    auto stored = FileUtil::readFile(defaults.path());
    ASSERT_TRUE(stored);
    EXPECT_EQ(Plist::propertyListWithData(*stored), Value(Dictionary{{"UseIP", "10.0.0.2"}}));
}


TEST_F(UserDefaultsRecoveryTest, AValueThatWouldPassTheCapIsRefusedAndLaterChangesAreSaved) {
    // With the 4 MiB limit that the unreadable-file rows probe, 5 MiB is too much alone, while 2
    // and 3 MiB each fit but make 5 MiB together.
    const Data twoMiB(2 << 20, 0x5a);
    const Data fiveMiB(5 << 20, 0xa5);
    const Data threeMiB(3 << 20, 0x3c);
    const struct {
        const char* name;
        Dictionary stored;
        Value big;           // set under "Big"
        Value expectedBig;   // what "Big" reads after the refusal
    } cases[] = {
        {"a new key too large on its own", {}, Value(fiveMiB), Value()},
        {"a stored key given a value too large", {{"Big", "small"}}, Value(fiveMiB), Value("small")},
        {"a value that fits alone but not beside the stored ones", {{"Archive", Value(threeMiB)}}, Value(twoMiB),
         Value()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suite = "com.halvenworks.capped" + std::to_string(n++);
        writeSettings(preferencesPath(suite), c.stored);
        test::LogCapture log;
        UserDefaults defaults(suite);
        defaults.setObject(c.big, "Big");
        // Set beside the value that is too large, to show that the refusal drops "Big" and not the
        // other changes waiting with it.
        defaults.setObject("10.0.0.2", "UseIP");

        Error error;
        EXPECT_FALSE(defaults.synchronize(&error));
        EXPECT_EQ(error.domain(), Error::kPOSIXDomain);
        EXPECT_EQ(error.code(), EFBIG) << error.localizedDescription();
        // The log must name the refused key in quotes, and only once.
        EXPECT_EQ(linesWith(log, "\"Big\""), 1u);
        // The refused value is given up: the key goes back to what was stored, "small" in the
        // second row, or to nil where there was nothing.
        EXPECT_EQ(defaults.objectForKey("Big"), c.expectedBig);

        defaults.setObject("on", "Later");
        // If the large value were still pending, this and each later synchronize would fail with
        // EFBIG as well.
        EXPECT_TRUE(defaults.synchronize(&error)) << error.localizedDescription();
        auto bytes = FileUtil::readFile(defaults.path());
        ASSERT_TRUE(bytes);
        // Starts from the stored contents, so "Big" is expected as "small" in the second row and
        // missing in the others.
        Dictionary expected = c.stored;
        expected["UseIP"] = "10.0.0.2";
        expected["Later"] = "on";
        EXPECT_EQ(Plist::propertyListWithData(*bytes), Value(expected));
    }
}

} // namespace
} // namespace pf
