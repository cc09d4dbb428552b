/*
 * Runs FLSessionFragmentMaintenance against real files in a temporary home and checks what is left
 * on disk afterwards. A test lays out a v1 tree with ACTIVE and PACKAGED branches, names one
 * fragment folder as the open one, and calls either the pruning or the packaging entry point. The
 * outcome is mostly compared as a whole sorted file list, so a file wrongly kept fails a test just
 * as a file wrongly deleted does. Failure cases also look at the error code, since both calls
 * carry on past a bad file and report it at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Faultline/FLEventLog/FLSessionFragmentMaintenance.h"
#include "platform/storage/FileUtil.h"
#include "tests/Faultline/UndeletableFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

using faultline::FLEventLogSessionRepository;
using faultline::FLSessionFragmentMaintenance;
using faultline::test::UndeletableFile;
namespace fs = std::filesystem;

namespace {

// The parent folders are made first because a stream does not create them. The stream is a
// temporary, closed at the end of its statement, so the contents are on the file system before the
// next line of a test runs.
void writeFile(const std::string& path, std::string_view contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// Paths come back relative to root and sorted, because directory iteration has no defined order.
// Only regular files are listed: an empty folder or a pipe left behind does not show here and
// needs a check of its own. A root that does not exist gives an empty list, where the iterator
// would throw.
std::vector<std::string> remaining(const std::string& root) {
    std::vector<std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The number in a file's name decides its turn: the higher it is, the sooner the file goes, in
// ACTIVE and PACKAGED alike. In the first case five files must become three, so the two numbered 2
// go, one from each branch. In the second, both files numbered 1 go and 0.log stays.
TEST(FLSessionFragmentMaintenanceTest, PruningDeletesLowestPriorityFilesFirstInPathOrder) {
    const struct {
        std::vector<std::string> files;  // below v1/
        // Counts the files outside the open fragment. A limit above the number present, such as 5
        // with two files, deletes nothing and still succeeds.
        std::uint64_t limit;
        bool success;
        std::vector<std::string> kept;
    } cases[] = {
        {{"ACTIVE/1_s/1_a/0.log", "ACTIVE/1_s/1_a/2.log", "ACTIVE/1_s/2_b/1.log", "PACKAGED/1_s/0_c/0.log.zip",
          "PACKAGED/1_s/0_c/2.log.zip"},
         3,
         true,
         {"ACTIVE/1_s/1_a/0.log", "ACTIVE/1_s/2_b/1.log", "PACKAGED/1_s/0_c/0.log.zip"}},
        {{"ACTIVE/1_s/1_a/0.log", "ACTIVE/1_s/1_a/1.log", "PACKAGED/1_s/0_c/1.log.zip"},
         1,
         true,
         {"ACTIVE/1_s/1_a/0.log"}},
        {{"ACTIVE/1_s/1_a/0.log", "ACTIVE/1_s/1_a/2.log", "PACKAGED/1_s/0_c/1.log.zip"}, 0, true, {}},
        {{"ACTIVE/1_s/1_a/x.log", "ACTIVE/1_s/1_a/2.log"}, 0, false, {"ACTIVE/1_s/1_a/x.log"}},
        {{"ACTIVE/1_s/1_a/0.log", "ACTIVE/1_s/1_a/2.log"}, 5, true, {"ACTIVE/1_s/1_a/0.log", "ACTIVE/1_s/1_a/2.log"}},
    };
    for (const auto& c : cases) {
        pf::test::TempHome dir;
        FLEventLogSessionRepository repository(dir.path());
        for (const auto& file : c.files) writeFile(dir.path() + "/v1/" + file, "x");
        // The open fragment holds a 2.log, the number that is deleted first elsewhere, so its
        // survival shows that pruning passes the folder by. It is not counted either: with limit 0
        // the third case succeeds while this file is still there.
        const std::string open = dir.path() + "/v1/ACTIVE/1_s/9_open";
        writeFile(open + "/2.log", "open");

        pf::Error error;
        EXPECT_EQ(FLSessionFragmentMaintenance(repository).pruneSessionFragmentLogFiles(open, c.limit, &error), c.success)
            << c.limit;
        // This is the x.log case. A name without a number is not deleted, yet it counts: after
        // 2.log is gone one file remains against a limit of 0, so the limit cannot be reached.
        if (!c.success) {
            EXPECT_EQ(error.code(), FLSessionFragmentMaintenance::kPruneLimitNotReachedError);
        }
        // The open fragment's file belongs to each expected list. It sorts before any PACKAGED
        // path, so appending it is not enough and the list is sorted again to match remaining.
        auto kept = c.kept;
        kept.push_back("ACTIVE/1_s/9_open/2.log");
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(remaining(dir.path() + "/v1"), kept) << c.limit;
    }
}

// A log file that cannot be deleted, first in line, is passed over with a log line: the
// files after it are still pruned down to the limit, in which it counts, and the failure
// is the answer.
TEST(FLSessionFragmentMaintenanceTest, AnUndeletableLogFileHoldsNoPruningBack) {
    // Five files, one of them stuck. With limit 2 the stuck file takes one of the two places, so
    // three others go and only 2_b/0.log stays beside it. With limit 0 the other four go.
    const struct {
        std::uint64_t limit;
        std::vector<std::string> kept;
    } cases[] = {
        {2, {"ACTIVE/1_s/1_a/2.log", "ACTIVE/1_s/2_b/0.log"}},
        {0, {"ACTIVE/1_s/1_a/2.log"}},
    };
    for (const auto& c : cases) {
        pf::test::TempHome dir;
        FLEventLogSessionRepository repository(dir.path());
        const std::string v1 = dir.path() + "/v1";
        // Three files carry the number 2, and this one has the lowest path of them, which puts it
        // first in line. A prune that stopped at its first failure would delete nothing.
        const std::string stuck = "ACTIVE/1_s/1_a/2.log";
        for (const auto* file : {stuck.c_str(), "ACTIVE/1_s/2_b/2.log", "PACKAGED/1_s/0_c/2.log.zip",
                                 "ACTIVE/1_s/2_b/0.log", "ACTIVE/1_s/2_b/1.log"}) {
            writeFile(v1 + "/" + file, "x");
        }
        const std::string open = v1 + "/ACTIVE/1_s/9_open";
        writeFile(open + "/2.log", "open");
        // Declared after the temporary home and so destroyed before it, while the marked file
        // still exists.
        const UndeletableFile undeletable(v1 + "/" + stuck);
        if (!undeletable.marked()) GTEST_SKIP() << "no immutable files here (not root, or the file system has none)";
        const pf::test::LogCapture log;

        pf::Error error;
        EXPECT_FALSE(FLSessionFragmentMaintenance(repository).pruneSessionFragmentLogFiles(open, c.limit, &error))
            << c.limit;
        // The system's own code for the refused deletion is passed on, even with limit 2, where
        // the count does come down to the limit.
        EXPECT_EQ(error.code(), EPERM) << c.limit;
        // Exactly one line means that the stuck file is tried once per call and not again for each
        // later deletion.
        EXPECT_EQ(log.count("Unable to prune log file \"" + v1 + "/" + stuck + "\""), 1u) << c.limit;
        auto kept = c.kept;
        kept.push_back("ACTIVE/1_s/9_open/2.log");
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(remaining(v1), kept) << c.limit;
    }
}

// Closed fragments are packaged in the open fragment's session and in another one, and an empty
// log gets a package like any other. The packaged logs disappear from ACTIVE.
TEST(FLSessionFragmentMaintenanceTest, PackagingGzipsClosedFragmentsAndLeavesTheOpenOne) {
    pf::test::TempHome dir;
    FLEventLogSessionRepository repository(dir.path());
    const std::string v1 = dir.path() + "/v1";
    writeFile(v1 + "/ACTIVE/1_s/5_open/0.log", "open");
    writeFile(v1 + "/ACTIVE/1_s/2_closed/1.log", "10\tapp_launched\n");
    writeFile(v1 + "/ACTIVE/1_s/2_closed/2.log", "");
    writeFile(v1 + "/ACTIVE/0_t/1_older/0.log", "11\tapp_installed\n");
    // A half-made package in a .prep folder, with no fragment in ACTIVE to match it. It is missing
    // from the expected list below, so the run has to clear it away.
    writeFile(v1 + "/PACKAGED/0_t/0_left.prep/0.log.zip", "partial");

    ASSERT_TRUE(FLSessionFragmentMaintenance(repository).packageClosedSessionFragments(v1 + "/ACTIVE/1_s/5_open"));
    EXPECT_EQ(remaining(v1), (std::vector<std::string>{"ACTIVE/1_s/5_open/0.log", "PACKAGED/0_t/1_older/0.log.zip",
                                                       "PACKAGED/1_s/2_closed/1.log.zip",
                                                       "PACKAGED/1_s/2_closed/2.log.zip"}));
    const struct {
        const char* packaged;
        std::string original;
    } cases[] = {{"/PACKAGED/1_s/2_closed/1.log.zip", "10\tapp_launched\n"},
                 {"/PACKAGED/1_s/2_closed/2.log.zip", ""},
                 {"/PACKAGED/0_t/1_older/0.log.zip", "11\tapp_installed\n"}};
    for (const auto& c : cases) {
        const std::string packaged = v1 + c.packaged, inflated = packaged + ".out";
        // The packages are named .zip but hold gzip data; this checks that the stream is whole
        // before its contents are compared.
        EXPECT_EQ(pf::test::runCommand({"gzip", "-t", packaged}), 0) << c.packaged;
        // The paths are handed over as the shell's arguments $0 and $1, not pasted into the
        // command, so no character in them is read as shell syntax.
        EXPECT_EQ(pf::test::runCommand({"bash", "-c", "gzip -dc < \"$0\" > \"$1\"", packaged, inflated}), 0);
        const auto bytes = pf::FileUtil::readFile(inflated).value_or(pf::Data{});
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.original) << c.packaged;
    }
}

// A packaged fragment's folder, the rename that put it in place and the session and state
// folders made for it (no PACKAGED stands yet here, as after a send emptied it) reach the disk
// before its logs are deleted: a power loss then leaves the logs or their packages, never neither.
TEST(FLSessionFragmentMaintenanceTest, APackagedFragmentIsOnDiskBeforeItsLogsGo) {
    pf::test::TempHome dir;
    FLEventLogSessionRepository repository(dir.path());
    const std::string v1 = dir.path() + "/v1";
    const std::string log = v1 + "/ACTIVE/1_s/2_closed/1.log";
    const std::string packaged = v1 + "/PACKAGED/1_s/2_closed";
    writeFile(log, "10\tapp_launched\n");
    writeFile(v1 + "/ACTIVE/1_s/5_open/0.log", "open");
    // Each directory synced, with whether the package and the log stood then.
    std::vector<std::string> synced;
    repository.setDirectorySyncedHook([&](const std::string& directory) {
        // The checks run inside the hook and so record the state at the moment of each sync. An
        // entry without " package" would mean a sync before the rename, one without " log" a sync
        // after the deletion.
        synced.push_back(fs::relative(directory, v1).string() + (fs::exists(packaged + "/1.log.zip") ? " package" : "") +
                         (fs::exists(log) ? " log" : ""));
    });

    ASSERT_TRUE(FLSessionFragmentMaintenance(repository).packageClosedSessionFragments(v1 + "/ACTIVE/1_s/5_open"));
    // Sorting drops the order of the syncs among themselves. What counts is that each of the four
    // folders, with "." standing for v1 itself, is synced once between the rename and the
    // deletion.
    std::sort(synced.begin(), synced.end());
    EXPECT_EQ(synced, (std::vector<std::string>{". package log", "PACKAGED package log", "PACKAGED/1_s package log",
                                                "PACKAGED/1_s/2_closed package log"}));
    EXPECT_FALSE(fs::exists(log));
}

// A fragment whose log cannot be packaged (a pipe in its place here) must not hold back the
// fragments after it, run after run: it stays where it is, to be tried again, and no partial
// package of it is left to be sent.
TEST(FLSessionFragmentMaintenanceTest, AFragmentThatFailsToPackageHoldsNoOtherBack) {
    pf::test::TempHome dir;
    FLEventLogSessionRepository repository(dir.path());
    const std::string v1 = dir.path() + "/v1";
    writeFile(v1 + "/ACTIVE/1_s/1_bad/0.log", "10\tapp_launched\n");
    fs::create_directories(v1 + "/ACTIVE/1_s/1_bad");
    // The pipe sits beside a good 0.log in the same fragment, so packaging fails partway and the
    // 0.log must stay in ACTIVE as well.
    ASSERT_EQ(::mkfifo((v1 + "/ACTIVE/1_s/1_bad/1.log").c_str(), 0600), 0);
    writeFile(v1 + "/ACTIVE/1_s/2_good/0.log", "11\tapp_launched\n");
    writeFile(v1 + "/ACTIVE/2_t/1_later/2.log", "12\tview\n");
    writeFile(v1 + "/ACTIVE/2_t/9_open/0.log", "open");

    // The second run meets the bad fragment again with the good ones already packaged. It must
    // give the same error and leave those packages alone.
    for (int run = 0; run < 2; ++run) {
        pf::Error error;
        EXPECT_FALSE(FLSessionFragmentMaintenance(repository).packageClosedSessionFragments(v1 + "/ACTIVE/2_t/9_open",
                                                                                            &error))
            << run;
        EXPECT_EQ(error.code(), EINVAL) << run;
        EXPECT_EQ(remaining(v1), (std::vector<std::string>{"ACTIVE/1_s/1_bad/0.log", "ACTIVE/2_t/9_open/0.log",
                                                           "PACKAGED/1_s/2_good/0.log.zip",
                                                           "PACKAGED/2_t/1_later/2.log.zip"}))
            << run;
        // Neither the pipe nor an empty .prep folder would appear in remaining, so both are looked
        // up directly.
        EXPECT_TRUE(fs::is_fifo(v1 + "/ACTIVE/1_s/1_bad/1.log")) << run;
        EXPECT_FALSE(fs::exists(v1 + "/PACKAGED/1_s/1_bad.prep")) << run;
    }
}

} // namespace
