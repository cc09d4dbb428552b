// What a start leaves of the files received in an earlier run: nothing, and nothing outside
// the directory is touched through a link in it, or in its place. And a file the disk would
// not take is not reported kept.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes/connection/Client.h"
#include "Classes/connection/codec/ReceivedFileDirectory.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {
namespace {

using pf::FileUtil;

TEST(ReceivedFileDirectoryTest, ClearingLeavesAnEmptyDirectoryAndWhatLinksPointAt) {
    pf::test::TempHome home;
    const std::string outside = home.path() + "/outside";
    ASSERT_TRUE(FileUtil::createDirectory(outside));
    std::ofstream(outside + "/kept.txt") << "kept";
    const std::string directory = home.path() + "/VeskTemp";
    const struct {
        const char* name;
        std::function<void()> earlierRun;  // what the run before left at the directory's place
    } cases[] = {
        {"nothing", [] {}},
        {"files, a folder and a link out",
         [&] {
             ASSERT_TRUE(FileUtil::createDirectory(directory + "/folder"));
             std::ofstream(directory + "/slide.png") << "png";
             std::ofstream(directory + "/folder/deep.txt") << "deep";
             ASSERT_EQ(::symlink(outside.c_str(), (directory + "/link").c_str()), 0);
         }},
        {"a link in its place", [&] { ASSERT_EQ(::symlink(outside.c_str(), directory.c_str()), 0); }},
        {"a file in its place", [&] { std::ofstream(directory) << "file"; }},
    };
    for (const auto& c : cases) {
        c.earlierRun();
        ReceivedFileDirectory files(directory, {});
        files.removeAll();
        files.create();
        EXPECT_TRUE(FileUtil::isDirectory(directory)) << c.name;
        EXPECT_EQ(FileUtil::contentsOfDirectory(directory), std::vector<std::string>{}) << c.name;
        EXPECT_TRUE(FileUtil::fileExists(outside + "/kept.txt")) << c.name;
        FileUtil::removeItem(directory);
    }
}

// Two copies of the app receive into one directory: the second's start leaves the first's
// files, which it still shows and moves, where they are.
TEST(ReceivedFileDirectoryTest, AStartLeavesTheFilesOfARunningCopy) {
    pf::test::TempHome home;
    const std::string directory = home.path() + "/VeskTemp";
    auto first = std::make_unique<ReceivedFileDirectory>(directory, ReceivedFileDirectory::Policy{});
    first->clearEarlierRun();
    ASSERT_EQ(first->begin("icon.png"), ReceivedFileDirectory::Outcome::Ok);
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(first->append(bytes), ReceivedFileDirectory::Outcome::Ok);
    first->commit();

    ReceivedFileDirectory(directory, {}).clearEarlierRun();
    EXPECT_TRUE(FileUtil::fileExists(directory + "/icon.png")) << "the running copy's file";

    first.reset();
    ReceivedFileDirectory(directory, {}).clearEarlierRun();
    EXPECT_EQ(FileUtil::contentsOfDirectory(directory), std::vector<std::string>{}) << "an earlier run's file";
}

// A small file is only written when it is put in place: a disk that takes no more bytes
// fails it there, and the record's sender must not be told it was kept.
TEST(ReceivedFileDirectoryTest, AFileTheDiskRefusesIsNotReportedKept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pf::test::TempHome home;
    const auto storeOnAFullDisk = [] {
        const auto client = Client::create({});
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const std::vector<std::uint8_t> bytes(4096, 'x');
        const bool stored = client->storeReceivedFile("x", bytes);
        const bool present = FileUtil::fileExists(client->getPathForLocalTempDir() + "/x");
        std::fprintf(stderr, "stored=%d present=%d\n", stored, present);
        std::_Exit(0);
    };
    EXPECT_EXIT(storeOnAFullDisk(), testing::ExitedWithCode(0), "stored=0 present=0");
}

} // namespace
} // namespace trevlin::test
