/*
 * Tests how event logs are kept on disk: the repository that lays out folders for states, sessions
 * and fragments, the file that events are appended to, and the gzip packaging of a log. A package
 * is built in a fragment folder ending in .prep and moved into place by dropping that ending. The
 * tests work on real files in a temporary home and compare whole folder trees or file contents.
 * Failures come from the system itself, through immutable files, file size limits and /dev/full.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <csignal>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/stat.h>

#include "Faultline/FLEventLog/FLEventLogFile.h"
#include "Faultline/FLEventLog/FLEventLogSessionRepository.h"
#include "Faultline/FLEventLog/FLGzipFile.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Crypto.h"
#include "tests/Faultline/UndeletableFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

using faultline::FLEventLogEvent;
using faultline::FLEventLogFile;
using faultline::FLEventLogSessionRepository;
using faultline::test::UndeletableFile;
namespace fs = std::filesystem;

namespace {

// Makes missing parent folders first, so a test can place a file anywhere, even under a state the
// repository does not know. The stream is a temporary, so the file is closed and its bytes written
// out when the statement ends.
void writeFile(const std::string& path, const pf::Data& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// Lists everything below the root as relative paths, folders with a trailing slash. Directory
// iteration has no fixed order, hence the sorting. Comparing the full list shows what was wrongly
// removed as well as what was left behind.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        items.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(items.begin(), items.end());
    return items;
}

TEST(FLEventLogSessionRepositoryTest, PriorityOfLogFileNames) {
    // The name is matched from its start and may go on after ".log", so packaged and prep names
    // keep their priority: 1.log.zip gives 1. A leading zero, a name cut short and a digit above 2
    // give kNoPriority.
    const struct {
        const char* name;
        std::uint32_t priority;
    } cases[] = {
        {"0.log", 0}, {"1.log", 1}, {"2.log", 2}, {"1.log.zip", 1}, {"2.log.prep", 2},
        {"3.log", FLEventLogSessionRepository::kNoPriority}, {"01.log", FLEventLogSessionRepository::kNoPriority},
        {"1.lo", FLEventLogSessionRepository::kNoPriority}, {"", FLEventLogSessionRepository::kNoPriority},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FLEventLogSessionRepository::priorityForEventLogFileWithName(c.name), c.priority) << c.name;
    }
    // The way back from priority to name covers the same range: 3 has no file name, so there is no
    // value.
    EXPECT_EQ(FLEventLogSessionRepository::activeEventLogFileNameForPriority(2), "2.log");
    EXPECT_FALSE(FLEventLogSessionRepository::activeEventLogFileNameForPriority(3));
}

TEST(FLEventLogSessionRepositoryTest, LogFilePathFollowsTheLayoutAndReplacesBlockingFiles) {
    pf::test::TempHome dir;
    FLEventLogSessionRepository repository(dir.path());
    writeFile(dir.path() + "/v1/ACTIVE/100_s", {'x'});  // a file where the session directory goes

    // The fragment's time is the largest unsigned 64-bit number, which a signed or narrower format
    // would print differently. The call makes the folders but not the log file, and the file in
    // the way at 100_s gives place to a folder.
    const auto file = repository.eventLogFile("ACTIVE", "s", 100, "f", 18446744073709551615ull, 1);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, dir.path() + "/v1/ACTIVE/100_s/18446744073709551615_f/1.log");
    EXPECT_TRUE(fs::is_directory(fs::path(*file).parent_path()));
    EXPECT_FALSE(fs::exists(*file));
    EXPECT_FALSE(repository.eventLogFile("ACTIVE", "s", 100, "f", 1, 3));
}

TEST(FLEventLogSessionRepositoryTest, RemovingTheLastFragmentRemovesItsSessionAndState) {
    pf::test::TempHome dir;
    FLEventLogSessionRepository repository(dir.path());
    // The arguments are the state, the session and its time, then the fragment and its time, which
    // gives PACKAGED/1_s/2_a for this one.
    const auto a = repository.sessionFragmentDirectory("PACKAGED", "s", 1, "a", 2).value();
    const auto b = repository.sessionFragmentDirectory("PACKAGED", "s", 1, "b", 3).value();
    writeFile(a + "/0.log.zip", {1});
    writeFile(b + "/0.log.zip", {1});

    // Removing the only log of a takes the folder 2_a with it but stops at 1_s, which still holds
    // b. Removing b then empties the session and after it the state, so both go, and only v1
    // stays.
    ASSERT_TRUE(repository.removeLogFile(a + "/0.log.zip"));
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"v1/", "v1/PACKAGED/", "v1/PACKAGED/1_s/",
                                                           "v1/PACKAGED/1_s/3_b/", "v1/PACKAGED/1_s/3_b/0.log.zip"}));
    ASSERT_TRUE(repository.removeSessionFragmentDirectory(b));
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"v1/"});
}

TEST(FLEventLogSessionRepositoryTest, CleanUpKeepsLogFilesAndTheOpenFragmentOnly) {
    pf::test::TempHome dir;
    FLEventLogSessionRepository repository(dir.path());
    // This fragment is as empty as the closed one below. Only being named in the clean-up call
    // saves it, or the folder would vanish from under a log about to be written there.
    const auto open = repository.sessionFragmentDirectory("ACTIVE", "s", 1, "open", 5).value();
    const auto closedEmpty = repository.sessionFragmentDirectory("ACTIVE", "s", 1, "empty", 4).value();
    const auto closedLogs = repository.sessionFragmentDirectory("ACTIVE", "s", 1, "logs", 3).value();
    writeFile(closedLogs + "/0.log", {1});
    // Each level gets something that must go: a file and a folder beside a log, a stray file in
    // the session, a whole unknown state even though it holds a 0.log, and a packaged fragment
    // without logs.
    writeFile(closedLogs + "/notes.txt", {1});
    fs::create_directories(closedLogs + "/sub");
    writeFile(dir.path() + "/v1/ACTIVE/1_s/stray", {1});
    const auto packaged = repository.sessionFragmentDirectory("PACKAGED", "t", 2, "p", 2).value();
    const std::string prep = FLEventLogSessionRepository::prepDirectoryForDirectory(packaged);
    writeFile(prep + "/1.log.zip", {1});
    writeFile(dir.path() + "/v1/OTHER/x/0.log", {1});
    repository.sessionFragmentDirectory("PACKAGED", "u", 3, "gone", 3);

    ASSERT_TRUE(repository.cleanUpEventLogRepositoryIgnoringSessionFragmentDirectory(open));
    EXPECT_EQ(tree(dir.path()),
              (std::vector<std::string>{"v1/", "v1/ACTIVE/", "v1/ACTIVE/1_s/", "v1/ACTIVE/1_s/3_logs/",
                                        "v1/ACTIVE/1_s/3_logs/0.log", "v1/ACTIVE/1_s/5_open/", "v1/PACKAGED/",
                                        "v1/PACKAGED/2_t/", "v1/PACKAGED/2_t/2_p.prep/",
                                        "v1/PACKAGED/2_t/2_p.prep/1.log.zip"}));

    // Clean-up kept the prep folder because it holds a log file. Purging is the separate step that
    // drops such folders, logs included.
    ASSERT_TRUE(repository.purgePrepSessionFragmentDirectoriesForStateName("PACKAGED"));
    EXPECT_FALSE(fs::exists(prep));
}

// An item clean-up cannot delete (a stray file in a closed fragment here) is kept with the
// folders that hold it, and the walk goes on: what comes after it, in the fragment, the
// session and the other states, is still cleaned up, and the failure is the answer.
TEST(FLEventLogSessionRepositoryTest, AnUndeletableItemHoldsNoCleanUpBack) {
    pf::test::TempHome dir;
    FLEventLogSessionRepository repository(dir.path());
    const auto open = repository.sessionFragmentDirectory("ACTIVE", "s", 1, "open", 5).value();
    // The fragment with the undeletable file also holds a deletable one, and there is an empty
    // fragment, an empty packaged session and an unknown state besides, so every level has
    // something that must still go.
    const auto stuck = repository.sessionFragmentDirectory("ACTIVE", "s", 1, "a", 2).value();
    writeFile(stuck + "/notes.txt", {1});
    writeFile(stuck + "/stray.txt", {1});
    repository.sessionFragmentDirectory("ACTIVE", "s", 1, "empty", 3);
    repository.sessionFragmentDirectory("PACKAGED", "t", 2, "gone", 2);
    writeFile(dir.path() + "/v1/OTHER/x", {1});
    const UndeletableFile undeletable(stuck + "/notes.txt");
    if (!undeletable.marked()) GTEST_SKIP() << "no immutable files here (not root, or the file system has none)";
    const pf::test::LogCapture log;

    pf::Error error;
    EXPECT_FALSE(repository.cleanUpEventLogRepositoryIgnoringSessionFragmentDirectory(open, &error));
    // EPERM is what the kernel answers when an immutable file is to be deleted, even by root. The
    // deletions that succeed must not wipe that code out.
    EXPECT_EQ(error.code(), EPERM);
    EXPECT_EQ(log.count("Unable to clean up \"" + stuck + "/notes.txt\""), 1u);
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"v1/", "v1/ACTIVE/", "v1/ACTIVE/1_s/", "v1/ACTIVE/1_s/2_a/",
                                                           "v1/ACTIVE/1_s/2_a/notes.txt", "v1/ACTIVE/1_s/5_open/"}));
}

TEST(FLEventLogSessionRepositoryTest, PrepDirectoryMovesIntoPlaceOverAnEarlierOne) {
    pf::test::TempHome dir;
    FLEventLogSessionRepository repository(dir.path());
    const auto fragment = repository.sessionFragmentDirectory("ACTIVE", "s", 1, "f", 2).value();
    // The prep folder repeats the fragment's session and name under the new state, with .prep
    // added. That is why a bare "f", with no session folder above it, is refused at the end of the
    // test.
    const auto prep = repository.prepSessionFragmentDirectory("PACKAGED", fragment).value();
    EXPECT_EQ(prep, dir.path() + "/v1/PACKAGED/1_s/2_f.prep");
    writeFile(prep + "/0.log.zip", {7});
    // An earlier package already sits in the final place. The move replaces that folder as a
    // whole: were the two merged, old.log.zip would be listed beside the new log.
    writeFile(dir.path() + "/v1/PACKAGED/1_s/2_f/old.log.zip", {1});

    const auto moved = repository.removePrepStatusFromSessionFragmentDirectory(prep);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, dir.path() + "/v1/PACKAGED/1_s/2_f");
    EXPECT_EQ(repository.logFilesForSessionFragmentDirectory(*moved), std::vector<std::string>{*moved + "/0.log.zip"});
    // This path has already lost its .prep ending, so there is nothing to move and the call gives
    // no value.
    EXPECT_FALSE(repository.removePrepStatusFromSessionFragmentDirectory(*moved));
    EXPECT_FALSE(repository.prepSessionFragmentDirectory("PACKAGED", "f"));
}

TEST(FLEventLogFileTest, AppendsAfterTheExistingBytesOfAPrivateFile) {
    pf::test::TempHome dir;
    const std::string existing = dir.path() + "/1.log";
    // Opening must not truncate: the size starts at 120 and the two new bytes land at offsets 120
    // and 121.
    writeFile(existing, pf::Data(120, 'a'));
    auto file = FLEventLogFile::open(existing);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileSize(), 120u);
    ASSERT_TRUE(file->appendData({'b', 'c'}));
    EXPECT_EQ(file->fileSize(), 122u);
    const auto bytes = pf::FileUtil::readFile(existing).value();
    ASSERT_EQ(bytes.size(), 122u);
    EXPECT_EQ(bytes[120], 'b');

    // A folder in the log's place, even one that is not empty, is replaced by a new regular file
    // that only the owner can read and write.
    const std::string blocked = dir.path() + "/2.log";
    fs::create_directories(blocked + "/inner");
    auto fresh = FLEventLogFile::open(blocked);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->fileSize(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(blocked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A full disk cuts a line short: that part must go, or the next line lands inside it and
// every later one reads out of step. The file size limit stands for the disk, in a child as
// the limit is the process's; its exit code tells which appends succeeded.
TEST(FLEventLogFileTest, AFailedAppendLeavesOnlyWholeLines) {
    pf::test::TempHome dir;
    const std::string path = dir.path() + "/1.log";
    const FLEventLogEvent events[] = {
        FLEventLogEvent(1, 1000, "first", pf::Data(40, 'a')),   // 55 bytes
        FLEventLogEvent(1, 2000, "second", pf::Data(60, 'b')),  // 76 bytes
        FLEventLogEvent(1, 3000, "third", pf::Data{'{', '}'}),  // appended once the limit is lifted
    };
    // With a limit of 100 the first line ends at 55 and the second would end at 131, so at most 45
    // bytes of it fit and must be taken off again; the third then starts at 55. With a limit of 10
    // neither of the first two lines fits, and the third starts at 0.
    const struct {
        rlim_t limit;
        int appended;  // bit i: events[i] was appended
    } cases[] = {
        {10, 0b100},   // cut inside the first line
        {100, 0b101},  // cut inside the second
    };
    for (const auto& c : cases) {
        fs::remove(path);
        // Writing past the limit raises SIGXFSZ, which kills the process by default; once it is
        // ignored, the write fails with an error instead, as on a full disk. Exit codes 64 and 65
        // stand for a failed open and for a fileSize() that differs from the real size. They
        // cannot be mistaken for the mask of appended events, which is at most 7.
        EXPECT_EXIT(
            {
                ::signal(SIGXFSZ, SIG_IGN);
                auto file = FLEventLogFile::open(path);
                if (!file) std::_Exit(64);
                struct rlimit size {};
                ::getrlimit(RLIMIT_FSIZE, &size);
                const rlim_t unlimited = size.rlim_cur;
                size.rlim_cur = c.limit;
                ::setrlimit(RLIMIT_FSIZE, &size);
                int appended = 0;
                for (int i = 0; i < 3; ++i) {
                    // Only the soft limit was lowered, so the process may raise it again without
                    // privileges. The same open file must then accept the last event.
                    if (i == 2) {
                        size.rlim_cur = unlimited;
                        ::setrlimit(RLIMIT_FSIZE, &size);
                    }
                    if (file->appendEvent(events[i])) appended |= 1 << i;
                }
                std::error_code ec;
                if (file->fileSize() != fs::file_size(path, ec)) std::_Exit(65);
                std::_Exit(appended);
            },
            testing::ExitedWithCode(c.appended), "")
            << c.limit;
        // The expected content is built from the same mask: the events reported as appended, in
        // order, with nothing between them. A leftover part of a failed line would show up here.
        std::string expected;
        for (int i = 0; i < 3; ++i) {
            if (c.appended & (1 << i)) expected += pf::stringFromData(events[i].eventData());
        }
        EXPECT_EQ(pf::stringFromData(pf::FileUtil::readFile(path).value_or(pf::Data{})), expected) << c.limit;
    }
}

// Each file is checked by gzip itself and must inflate to its input; incompressible input
// makes deflate produce more than one output buffer per call.
TEST(FLGzipFileTest, PackagesAnyInputIntoAValidGzipStream) {
    pf::test::TempHome dir;
    // The sizes lie on and off the chunk boundary: this input ends 7 bytes past three chunks,
    // while "two-chunks" ends exactly on one. The empty input must still give a complete gzip
    // stream.
    const auto random = pf::randomBytes(3 * faultline::kFLGzipChunkSize + 7).value();
    const struct {
        const char* name;
        pf::Data input;
    } cases[] = {
        {"empty", {}},
        {"small", {'h', 'i', '\n'}},
        {"two-chunks", pf::Data(2 * faultline::kFLGzipChunkSize, 'z')},
        {"incompressible", random},
    };
    for (const auto& c : cases) {
        const std::string source = dir.path() + "/" + c.name + ".log";
        const std::string packaged = source + ".zip";
        const std::string inflated = dir.path() + "/" + c.name + ".out";
        writeFile(source, c.input);
        pf::Error error;
        ASSERT_TRUE(faultline::flGzipFile(source, packaged, &error)) << c.name << " " << error.code();
        EXPECT_EQ(pf::test::runCommand({"gzip", "-t", packaged}), 0) << c.name;
        // bash hands the arguments after the script to it as $0 and $1, so the paths need no
        // quoting of their own inside the script text.
        EXPECT_EQ(pf::test::runCommand({"bash", "-c", "gzip -dc < \"$0\" > \"$1\"", packaged, inflated}), 0) << c.name;
        EXPECT_EQ(pf::FileUtil::readFile(inflated), c.input) << c.name;
    }
}

// The package holds the metadata line with the install's identifiers, as the log does.
TEST(FLGzipFileTest, PackageIsTheOwnersOnlyUnderTheUsualUmask) {
    pf::test::TempHome dir;
    const std::string source = dir.path() + "/0.log";
    const std::string packaged = source + ".zip";
    writeFile(source, pf::dataFromString("1\tmetadata\t2\t{}\n"));
    // Under this umask a file created with the common mode 0666 ends up as 0644, so the check for
    // 0600 passes only if the narrower mode is set on purpose. The umask belongs to the whole
    // process and is put back before an assertion can leave the test.
    const mode_t before = ::umask(022);
    const bool ok = faultline::flGzipFile(source, packaged);
    ::umask(before);
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(::stat(packaged.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A package the disk could not take whole is no package: cut short, it would be moved into
// place and sent as done. /dev/full and a file size limit (in a child, as the limit is the
// process's) stand for a full disk, small and large outputs for a cut inside and after deflate.
TEST(FLGzipFileTest, AFullDiskFailsThePackage) {
    pf::test::TempHome dir;
    const std::string small = dir.path() + "/small.log", large = dir.path() + "/large.log";
    writeFile(small, pf::dataFromString("1\tmetadata\t2\t{}\n"));
    writeFile(large, pf::randomBytes(4 * faultline::kFLGzipChunkSize).value());
    // /dev/full opens normally and fails every write with ENOSPC, so the failure must be noticed
    // while writing, and its code must reach the caller.
    for (const auto& source : {small, large}) {
        pf::Error error;
        EXPECT_FALSE(faultline::flGzipFile(source, "/dev/full", &error)) << source;
        EXPECT_NE(error.code(), 0) << source;
    }
    // Random bytes hardly compress, so the large output is about four chunks long: a limit of
    // three chunks lets the first part through and cuts a later one. A limit of 10 leaves room for
    // no more than the bare gzip header, even for the small log.
    const struct {
        std::string source;
        rlim_t limit;
    } cases[] = {{small, 10}, {large, 10}, {large, 3 * faultline::kFLGzipChunkSize}};
    for (const auto& c : cases) {
        const std::string packaged = c.source + "." + std::to_string(c.limit) + ".zip";
        // The child exits with 1 if packaging claims success and with 0 if it reports failure, so
        // 0 is the wanted answer here.
        EXPECT_EXIT(
            {
                ::signal(SIGXFSZ, SIG_IGN);
                struct rlimit size {};
                ::getrlimit(RLIMIT_FSIZE, &size);
                size.rlim_cur = c.limit;
                ::setrlimit(RLIMIT_FSIZE, &size);
                std::_Exit(faultline::flGzipFile(c.source, packaged) ? 1 : 0);
            },
            testing::ExitedWithCode(0), "")
            << c.source << " " << c.limit;
    }
}

// The error must carry the system's own code, so that a caller can tell a log that is not there
// from a disk that is full.
TEST(FLGzipFileTest, MissingSourceFails) {
    pf::test::TempHome dir;
    pf::Error error;
    EXPECT_FALSE(faultline::flGzipFile(dir.path() + "/none.log", dir.path() + "/none.log.zip", &error));
    EXPECT_EQ(error.code(), ENOENT);
}

} // namespace
