// What a start leaves of the files received in an earlier run: nothing, and nothing outside
// the directory is touched through a link in it, or in its place. And a file the disk would
// not take is not reported kept, nor leaves an older file of its name in its place.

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
#include "platform/storage/AtomicFileWriter.h"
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

// The records after a file name it, so a file that is not kept must not leave an older one
// of its name to be shown in its place; a name refused as no file name touches nothing.
TEST(ReceivedFileDirectoryTest, AFileNotKeptTakesTheOlderFileOfItsNameWithIt) {
    using Outcome = ReceivedFileDirectory::Outcome;
    pf::test::TempHome home;
    const std::string directory = home.path() + "/VeskTemp";
    const std::vector<std::uint8_t> sent(100, 'n');
    std::uint64_t freeBytes = 0;
    ReceivedFileDirectory::Policy policy;
    policy.maxFileSize = 1000;
    policy.freeSpaceReserve = 1000;
    policy.freeSpace = [&](const std::string&) -> std::optional<std::uint64_t> { return freeBytes; };
    const struct {
        const char* name;
        std::string fileName;
        std::uint64_t freeBytes;
        std::vector<std::uint8_t> bytes;
        bool removeTemporary;  // the half-written file is taken away: it cannot be put in place
        Outcome begun, appended;
        bool olderStays;
    } cases[] = {
        {"the disk full at its start", "art.png", 1000, sent, false, Outcome::Refused, Outcome::Refused, false},
        {"the disk full on its way", "art.png", 1050, sent, false, Outcome::Ok, Outcome::Refused, false},
        {"past its size", "art.png", 1u << 20, std::vector<std::uint8_t>(1001, 'n'), false, Outcome::Ok,
         Outcome::TooLarge, false},
        {"not put in place", "art.png", 1u << 20, sent, true, Outcome::Ok, Outcome::Ok, false},
        {"no file name", "../art.png", 1u << 20, sent, false, Outcome::Refused, Outcome::Refused, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedFileDirectory files(directory, policy);
        freeBytes = 1u << 20;
        const std::vector<std::uint8_t> older{'o'};
        ASSERT_EQ(files.begin("art.png"), Outcome::Ok);
        ASSERT_EQ(files.append(older), Outcome::Ok);
        ASSERT_TRUE(files.commit());

        freeBytes = c.freeBytes;
        EXPECT_EQ(files.begin(c.fileName), c.begun);
        EXPECT_EQ(files.append(c.bytes), c.appended);
        if (c.removeTemporary) {
            for (const auto& temporary : pf::AtomicFileWriter::temporaryFilesOf(directory + "/art.png")) {
                ASSERT_TRUE(FileUtil::removeItem(temporary));
            }
        }
        EXPECT_FALSE(files.commit());
        const auto left = FileUtil::readFile(directory + "/art.png");
        if (c.olderStays) {
            ASSERT_TRUE(left);
            EXPECT_EQ(std::vector<std::uint8_t>(left->begin(), left->end()), older);
        } else {
            EXPECT_FALSE(left) << "the older file is taken for the one sent";
        }
        files.removeAll();
    }
}

} // namespace
} // namespace trevlin::test
