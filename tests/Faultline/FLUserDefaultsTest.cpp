#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Faultline/FLUserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempHome.h"

using faultline::FLUserDefaults;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kMigratedKeys = {
    "com.faultline.insights.lastmaintenancedate",   "com.faultline.insights.lastsessionidentifier",
    "com.faultline.insights.lastsessiontimestamp",  "com.faultline.insights.lastsessionmetadata",
    "com.faultline.insights.enableviewcontrollertracking", "FaultlineAlwaysSendCrashReports",
    "FaultlineShouldCollectCrashReports",           "FaultlineInstallEventKey",
    "com.faultline.iuuid",                          "faultline_build_instance_identifier"};

class FLUserDefaultsTest : public ::testing::Test {
protected:
    std::string directory() const { return pf::Directories::applicationSupportDirectory() + "/com.faultline"; }
    std::unique_ptr<FLUserDefaults> open() {
        return std::make_unique<FLUserDefaults>(directory(), pf::UserDefaults::standardUserDefaults());
    }

    pf::test::TempHome home_;
};

// A pipe or a huge file in the store's place is not read (a pipe would hold every caller of
// the store waiting for a writer); the next write replaces it with the store.
TEST_F(FLUserDefaultsTest, StoreFileThatIsNoPlainFileOrPastTheCapIsReplaced) {
    const std::string file = directory() + "/" + FLUserDefaults::kFileName;
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"past the cap",
         [&] {
             ASSERT_TRUE(pf::FileUtil::writeAtomically(file, pf::Data{}));
             fs::resize_file(file, 4 * 1024 * 1024 + 1);
         }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(pf::FileUtil::createDirectory(directory()));
        c.make();
        auto used = std::async(std::launch::async, [&] {
            auto store = open();
            const bool empty = store->dictionaryRepresentation().empty();
            store->setString("UUID-1", "com.faultline.iuuid");
            return empty && store->synchronize();
        });
        const bool returned = used.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            // Lets a read stuck on the pipe go on, so that the test ends.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        EXPECT_TRUE(returned) << c.name;
        EXPECT_TRUE(used.get()) << c.name;
        EXPECT_EQ(open()->stringForKey("com.faultline.iuuid"), "UUID-1") << c.name;
        fs::remove_all(directory());
    }
}

TEST_F(FLUserDefaultsTest, ValuesPersistInAnOwnerOnlyFileOnlyWhenSynchronized) {
    auto store = open();
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    store->setString("UUID-1", "com.faultline.iuuid");
    store->setBool(true, "FaultlineAlwaysSendCrashReports");
    store->setObject(pf::Value(3), "gone");
    store->setObject(pf::Value(), "gone");
    EXPECT_FALSE(fs::exists(store->fileURL()));
    store->synchronize();

    struct stat st {};
    ASSERT_EQ(::stat(store->fileURL().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto plist = pf::Plist::propertyListWithData(pf::FileUtil::readFile(store->fileURL()).value());
    EXPECT_EQ(plist, pf::Value(pf::Dictionary{{"com.faultline.iuuid", "UUID-1"}, {"FaultlineAlwaysSendCrashReports", true}}));

    store.reset();
    auto reopened = open();
    EXPECT_EQ(reopened->stringForKey("com.faultline.iuuid"), "UUID-1");
    EXPECT_TRUE(reopened->boolForKey("FaultlineAlwaysSendCrashReports"));
    EXPECT_FALSE(reopened->boolForKey("com.faultline.iuuid"));
    EXPECT_FALSE(reopened->stringForKey("FaultlineAlwaysSendCrashReports"));
    EXPECT_TRUE(reopened->objectForKey("gone").isNil());
}

// Numbers and text read as the platform's own store reads them.
TEST_F(FLUserDefaultsTest, BoolsReadNumbersAndTextAsThePlatformDoes) {
    const struct {
        const char* name;
        pf::Value stored;
        bool read;
    } cases[] = {
        {"true", pf::Value(true), true},      {"false", pf::Value(false), false},
        {"2", pf::Value(2), true},            {"0", pf::Value(0), false},
        {"0.5", pf::Value(0.5), true},        {"0.0", pf::Value(0.0), false},
        {"text YES", pf::Value("YES"), true}, {"text true", pf::Value("true"), true},
        {"text 1", pf::Value("1"), true},     {"text space y", pf::Value(" y"), true},
        {"text NO", pf::Value("NO"), false},  {"text false", pf::Value("false"), false},
        {"text 0", pf::Value("0"), false},    {"empty text", pf::Value(""), false},
        {"data", pf::Value(pf::Data{1}), false}, {"absent", pf::Value(), false},
    };
    auto store = open();
    for (const auto& c : cases) {
        store->setObject(c.stored, "FaultlineAlwaysSendCrashReports");
        EXPECT_EQ(store->boolForKey("FaultlineAlwaysSendCrashReports"), c.read) << c.name;
    }
}

TEST_F(FLUserDefaultsTest, DirectoryInPlaceOfTheFileIsRemovedAtLoad) {
    fs::create_directories(directory() + "/FLUserDefaults.plist/inner");
    auto store = open();
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    EXPECT_FALSE(fs::exists(store->fileURL()));
    store->setString("x", "k");
    store->synchronize();
    EXPECT_TRUE(fs::is_regular_file(store->fileURL()));
}

// Two copies of the app in one home each write their own keys: neither write loses the other's
// keys, a removal reaches the file, and removing everything removes the other's keys too.
TEST_F(FLUserDefaultsTest, TwoCopiesKeepEachOthersKeys) {
    auto first = open();
    auto second = open();
    first->setString("UUID-1", "com.faultline.iuuid");
    first->setObject(pf::Value(2), "shared");
    second->setBool(true, "FaultlineAlwaysSendCrashReports");
    second->setObject(pf::Value(3), "shared");
    ASSERT_TRUE(first->synchronize());
    ASSERT_TRUE(second->synchronize());
    EXPECT_EQ(open()->dictionaryRepresentation(), (pf::Dictionary{{"com.faultline.iuuid", "UUID-1"},
                                                                   {"FaultlineAlwaysSendCrashReports", true},
                                                                   {"shared", 3}}));

    first->removeObjectForKey("com.faultline.iuuid");
    ASSERT_TRUE(first->synchronize());
    EXPECT_EQ(open()->dictionaryRepresentation(),
              (pf::Dictionary{{"FaultlineAlwaysSendCrashReports", true}, {"shared", 3}}));

    second->removeAllObjects();
    second->setObject(pf::Value(4), "after");
    ASSERT_TRUE(second->synchronize());
    EXPECT_EQ(open()->dictionaryRepresentation(), (pf::Dictionary{{"after", 4}}));
    first->setObject(pf::Value(5), "later");
    ASSERT_TRUE(first->synchronize());
    EXPECT_EQ(open()->dictionaryRepresentation(), (pf::Dictionary{{"after", 4}, {"later", 5}}));
}

// A write the process's end cut short leaves its temporary file, which the next load removes.
TEST_F(FLUserDefaultsTest, WhatAnInterruptedWriteLeftIsRemovedAtLoad) {
    {
        auto store = open();
        store->setString("UUID-1", "com.faultline.iuuid");
        store->synchronize();
    }
    const std::string interrupted = directory() + "/.FLUserDefaults.plist.Ab12Cd";
    const std::string other = directory() + "/.other.plist.Ab12Cd";
    for (const auto& path : {interrupted, other}) ASSERT_TRUE(pf::FileUtil::writeAtomically(path, pf::Data{'b', 'p'}));
    auto store = open();
    EXPECT_EQ(store->stringForKey("com.faultline.iuuid"), "UUID-1");
    EXPECT_FALSE(fs::exists(interrupted));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(FLUserDefaultsTest, MigrationMovesKeysOutOfTheStandardDefaults) {
    const struct {
        std::vector<std::pair<std::string, pf::Value>> present;
        bool written;
    } cases[] = {
        {{{"com.faultline.iuuid", "U"}, {"FaultlineShouldCollectCrashReports", false}}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        pf::test::TempHome home;
        auto standard = pf::UserDefaults::standardUserDefaults();
        standard.setObject("kept", "unrelated");
        for (const auto& [key, value] : c.present) standard.setObject(value, key);
        standard.synchronize();

        FLUserDefaults store(directory(), standard);
        store.migrateFromNSUserDefaults(kMigratedKeys);
        EXPECT_EQ(fs::exists(store.fileURL()), c.written);
        for (const auto& [key, value] : c.present) {
            EXPECT_EQ(store.objectForKey(key), value) << key;
            EXPECT_TRUE(pf::UserDefaults::standardUserDefaults().objectForKey(key).isNil()) << key;
        }
        EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey("unrelated"), "kept");
        if (c.written) {
            FLUserDefaults reread(directory(), standard);
            EXPECT_EQ(reread.stringForKey("com.faultline.iuuid"), "U");
        }
    }
}

// A value the property-list writer refuses (a wrong clock's date, text that is not UTF-8) is
// dropped once with its key keeping the stored value; the changes beside it and every later
// one are still saved.
TEST_F(FLUserDefaultsTest, UnwritableValueIsRefusedAndLaterChangesAreSaved) {
    const pf::Value stored = pf::Date{800000000};
    const struct {
        const char* name;
        std::string key;
        pf::Value before;  // nil: not in the file
        pf::Value refused;
    } cases[] = {
        {"date after 2069", "com.faultline.insights.lastmaintenancedate", stored,
         pf::Date{pf::Plist::kLatestDate + 1}},
        {"date before 1933", "com.faultline.insights.lastmaintenancedate", stored, pf::Date{-2147483649.0}},
        {"new key, text not UTF-8", "FaultlineInstallEventKey", pf::Value(), std::string("ev\xff")},
    };
    for (const auto& c : cases) {
        if (!c.before.isNil()) {
            auto first = open();
            first->setObject(c.before, c.key);
            ASSERT_TRUE(first->synchronize()) << c.name;
        }
        pf::test::LogCapture log;
        {
            auto store = open();
            store->setObject(c.refused, c.key);
            store->setBool(true, "FaultlineAlwaysSendCrashReports");
            EXPECT_FALSE(store->synchronize()) << c.name;
            EXPECT_EQ(store->objectForKey(c.key), c.before) << c.name;
            store->setString("B2", "faultline_build_instance_identifier");
            EXPECT_TRUE(store->synchronize()) << c.name;
        }
        EXPECT_EQ(log.count("'" + c.key + "' not saved"), 1u) << c.name;
        auto reopened = open();
        EXPECT_EQ(reopened->objectForKey(c.key), c.before) << c.name;
        EXPECT_TRUE(reopened->boolForKey("FaultlineAlwaysSendCrashReports")) << c.name;
        EXPECT_EQ(reopened->stringForKey("faultline_build_instance_identifier"), "B2") << c.name;
        reopened.reset();
        fs::remove_all(directory());
    }
}

// Until this store is written the standard defaults hold the only copy: the crash-collection
// opt-out lost there would turn collection back on at the next launch.
TEST_F(FLUserDefaultsTest, MigrationKeepsTheStandardKeysUntilTheStoreIsWritten) {
    auto standard = pf::UserDefaults::standardUserDefaults();
    standard.setObject(false, "FaultlineShouldCollectCrashReports");
    standard.setObject("U", "com.faultline.iuuid");
    standard.synchronize();
    fs::create_directories(fs::path(directory()).parent_path());
    ASSERT_TRUE(pf::FileUtil::writeAtomically(directory(), pf::Data{'x'}));  // a file where the folder goes

    {
        FLUserDefaults store(directory(), standard);
        store.migrateFromNSUserDefaults(kMigratedKeys);
        EXPECT_FALSE(store.synchronize());
    }
    const auto reread = pf::UserDefaults::standardUserDefaults();
    EXPECT_EQ(reread.objectForKey("FaultlineShouldCollectCrashReports"), pf::Value(false));
    EXPECT_EQ(reread.stringForKey("com.faultline.iuuid"), "U");

    fs::remove(directory());
    {
        FLUserDefaults store(directory(), standard);
        store.migrateFromNSUserDefaults(kMigratedKeys);
    }
    FLUserDefaults next(directory(), pf::UserDefaults::standardUserDefaults());
    EXPECT_EQ(next.objectForKey("FaultlineShouldCollectCrashReports"), pf::Value(false));
    EXPECT_EQ(next.stringForKey("com.faultline.iuuid"), "U");
    EXPECT_TRUE(pf::UserDefaults::standardUserDefaults().objectForKey("FaultlineShouldCollectCrashReports").isNil());
    EXPECT_TRUE(pf::UserDefaults::standardUserDefaults().objectForKey("com.faultline.iuuid").isNil());
}

// A migration ends with the first write that takes its copies: keys left in the standard
// defaults would be copied again at the next launch over what the kit saved since. Only a
// value this store refuses stays there.
TEST_F(FLUserDefaultsTest, MigrationEndsWithTheFirstWriteAndLaterValuesSurviveTheNextLaunch) {
    const std::string refusedKey = "com.faultline.insights.lastmaintenancedate";
    const struct {
        const char* name;
        bool firstWriteFails;  // a file where the store's folder goes, removed before the next write
        bool unwritableValue;  // the standard defaults offer a date no property list holds
    } cases[] = {
        {"first write failed", true, false},
        {"one value refused", false, true},
    };
    for (const auto& c : cases) {
        pf::test::TempHome home;
        auto standard = pf::UserDefaults::standardUserDefaults();
        standard.setObject("U", "com.faultline.iuuid");
        standard.setObject("B1", "faultline_build_instance_identifier");
        standard.synchronize();
        // Only a registered default can hold such a value; it is never written.
        if (c.unwritableValue) standard.registerDefaults({{refusedKey, pf::Date{pf::Plist::kLatestDate + 1}}});
        if (c.firstWriteFails) {
            fs::create_directories(fs::path(directory()).parent_path());
            ASSERT_TRUE(pf::FileUtil::writeAtomically(directory(), pf::Data{'x'})) << c.name;
        }
        pf::test::LogCapture log;
        {
            FLUserDefaults store(directory(), standard);
            store.migrateFromNSUserDefaults(kMigratedKeys);
            if (c.firstWriteFails) fs::remove(directory());
            store.setString("B2", "faultline_build_instance_identifier");
            store.synchronize();
        }
        const auto between = pf::UserDefaults::standardUserDefaults();
        EXPECT_TRUE(between.objectForKey("com.faultline.iuuid").isNil()) << c.name;
        EXPECT_TRUE(between.objectForKey("faultline_build_instance_identifier").isNil()) << c.name;
        EXPECT_EQ(log.count("key '" + refusedKey + "' left in NSUserDefaults"), c.unwritableValue ? 1u : 0u) << c.name;
        {
            FLUserDefaults next(directory(), pf::UserDefaults::standardUserDefaults());
            next.migrateFromNSUserDefaults(kMigratedKeys);
        }
        FLUserDefaults reread(directory(), pf::UserDefaults::standardUserDefaults());
        EXPECT_EQ(reread.stringForKey("faultline_build_instance_identifier"), "B2") << c.name;
        EXPECT_EQ(reread.stringForKey("com.faultline.iuuid"), "U") << c.name;
        EXPECT_TRUE(reread.objectForKey(refusedKey).isNil()) << c.name;
    }
}

// The start's write runs on the store's own queue: its caller goes on at once, even while
// another copy of the app holds the file, and what is written or ended after it comes after it.
TEST_F(FLUserDefaultsTest, BackgroundWriteReturnsAtOnceAndKeepsItsPlaceAmongTheWrites) {
    using namespace std::chrono_literals;
    enum class Then { Nothing, Synchronize, WriteInBackground, CloseTheStore };
    const struct {
        const char* name;
        Then then;
        std::int64_t stored;
    } cases[] = {
        {"alone", Then::Nothing, 1},
        {"then a synchronize", Then::Synchronize, 2},
        {"then another in the background", Then::WriteInBackground, 2},
        {"then the store closed", Then::CloseTheStore, 1},
    };
    for (const auto& c : cases) {
        auto store = open();
        store->setString("UUID-1", "com.faultline.iuuid");
        ASSERT_TRUE(store->synchronize()) << c.name;
        std::optional<pf::FileLock> otherCopy(std::in_place, directory() + "/FLUserDefaults.lock");
        ASSERT_TRUE(otherCopy->locked()) << c.name;

        store->setObject(pf::Value(1), "count");
        auto started = std::async(std::launch::async, [&] { return store->synchronizeInBackground(); });
        const bool wentOn = started.wait_for(30s) == std::future_status::ready;
        if (!wentOn) otherCopy.reset();  // lets the write end
        ASSERT_TRUE(wentOn) << c.name << ": waited for the file";
        const std::shared_future<bool> first = started.get();
        std::future<bool> then = std::async(std::launch::async, [&] {
            switch (c.then) {
            case Then::Nothing:
                return true;
            case Then::Synchronize:
                store->setObject(pf::Value(2), "count");
                return store->synchronize();
            case Then::WriteInBackground:
                store->setObject(pf::Value(2), "count");
                return store->synchronizeInBackground().get();
            case Then::CloseTheStore:
                store.reset();
                return true;
            }
            return false;
        });
        otherCopy.reset();
        ASSERT_EQ(then.wait_for(60s), std::future_status::ready) << c.name;
        EXPECT_TRUE(then.get()) << c.name;
        ASSERT_EQ(first.wait_for(60s), std::future_status::ready) << c.name;
        EXPECT_TRUE(first.get()) << c.name;

        store.reset();
        auto reopened = open();
        EXPECT_EQ(reopened->objectForKey("count"), pf::Value(c.stored)) << c.name;
        EXPECT_EQ(reopened->stringForKey("com.faultline.iuuid"), "UUID-1") << c.name;
        reopened.reset();
        fs::remove_all(directory());
    }
}

// A background write that fails answers as synchronize() would: what it could not write waits
// for the next write, and a refused value reads back as the file holds it once it answered.
TEST_F(FLUserDefaultsTest, BackgroundWriteThatFailsKeepsItsChangesAsSynchronizeDoes) {
    const struct {
        const char* name;
        bool folderIsAFile;
        bool refusedValue;
    } cases[] = {
        {"a file where the folder goes", true, false},
        {"a value no property list holds", false, true},
    };
    const std::string refusedKey = "com.faultline.insights.lastmaintenancedate";
    for (const auto& c : cases) {
        fs::create_directories(fs::path(directory()).parent_path());
        if (c.folderIsAFile) {
            ASSERT_TRUE(pf::FileUtil::writeAtomically(directory(), pf::Data{'x'})) << c.name;
        }
        auto store = open();
        store->setString("UUID-1", "com.faultline.iuuid");
        if (c.refusedValue) store->setObject(pf::Date{pf::Plist::kLatestDate + 1}, refusedKey);
        EXPECT_FALSE(store->synchronizeInBackground().get()) << c.name;
        EXPECT_TRUE(store->objectForKey(refusedKey).isNil()) << c.name;

        if (c.folderIsAFile) fs::remove(directory());
        store->setBool(true, "FaultlineAlwaysSendCrashReports");
        EXPECT_TRUE(store->synchronizeInBackground().get()) << c.name;
        store.reset();
        auto reopened = open();
        EXPECT_EQ(reopened->dictionaryRepresentation(),
                  (pf::Dictionary{{"com.faultline.iuuid", "UUID-1"}, {"FaultlineAlwaysSendCrashReports", true}}))
            << c.name;
        reopened.reset();
        fs::remove_all(directory());
    }
}

} // namespace

namespace {

std::optional<pf::Dictionary> fileContents(const std::string& path) {
    const auto bytes = pf::FileUtil::readFile(path);
    const auto plist = bytes ? pf::Plist::propertyListWithData(*bytes) : std::nullopt;
    if (!plist || !plist->asDictionary()) return std::nullopt;
    return *plist->asDictionary();
}

// Threads that each set the same key and write: whatever order the writes take, the file ends
// with the value the store holds, or the next launch reads an older one.
TEST_F(FLUserDefaultsTest, ConcurrentWritesLeaveTheFileWithTheValueInMemory) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    auto store = open();
    for (int round = 0; round < kRounds; ++round) {
        std::latch start(kThreads);
        std::vector<std::future<bool>> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.push_back(std::async(std::launch::async, [&, t] {
                start.arrive_and_wait();
                store->setObject(pf::Value(round * kThreads + t), "count");
                // Half the threads write in the background: the two kinds of write share one order.
                return t % 2 == 0 ? store->synchronize() : store->synchronizeInBackground().get();
            }));
        }
        for (auto& writer : writers) ASSERT_TRUE(writer.get()) << "round " << round;
        const auto file = fileContents(store->fileURL());
        ASSERT_TRUE(file) << "round " << round;
        const auto stored = file->find("count");
        ASSERT_NE(stored, file->end()) << "round " << round;
        ASSERT_EQ(stored->second, store->objectForKey("count")) << "round " << round;
    }
}

// Two copies of the store on one file (two copies of the app), each with threads writing keys of
// their own at once, both kinds of write mixed: every key is in the file afterwards with its
// last value (a removed one gone), whichever thread or copy wrote last, and the next launch
// reads them all.
TEST_F(FLUserDefaultsTest, ConcurrentWritersOfTwoCopiesKeepEveryKey) {
    constexpr int kCopies = 2;
    constexpr int kThreadsPerCopy = 3;
    constexpr int kKeysPerThread = 25;
    std::vector<std::unique_ptr<FLUserDefaults>> copies;
    for (int c = 0; c < kCopies; ++c) copies.push_back(open());
    const auto keyOf = [](int copy, int thread, int k) {
        return "copy" + std::to_string(copy) + ".thread" + std::to_string(thread) + ".key" + std::to_string(k);
    };
    std::latch start(kCopies * kThreadsPerCopy);
    std::vector<std::future<bool>> writers;
    for (int c = 0; c < kCopies; ++c) {
        for (int t = 0; t < kThreadsPerCopy; ++t) {
            writers.push_back(std::async(std::launch::async, [&, c, t] {
                FLUserDefaults& store = *copies[static_cast<std::size_t>(c)];
                const auto write = [&](int k) { return k % 2 == 0 ? store.synchronize() : store.synchronizeInBackground().get(); };
                start.arrive_and_wait();
                bool written = true;
                for (int k = 0; k < kKeysPerThread; ++k) {
                    store.setObject(pf::Value(k), keyOf(c, t, k));
                    written = write(k) && written;
                }
                store.setObject(pf::Value("last"), keyOf(c, t, 0));
                store.removeObjectForKey(keyOf(c, t, 1));
                return write(1) && written;
            }));
        }
    }
    for (auto& writer : writers) ASSERT_TRUE(writer.get());

    pf::Dictionary expected;
    for (int c = 0; c < kCopies; ++c) {
        for (int t = 0; t < kThreadsPerCopy; ++t) {
            expected[keyOf(c, t, 0)] = "last";
            for (int k = 2; k < kKeysPerThread; ++k) expected[keyOf(c, t, k)] = k;
        }
    }
    EXPECT_EQ(fileContents(copies[0]->fileURL()), expected);
    EXPECT_EQ(open()->dictionaryRepresentation(), expected) << "the next launch";
}

// A write held between taking its changes and reaching the file while a later one overtakes
// it, for each kind of write on either side: the file ends with the value the store holds.
TEST_F(FLUserDefaultsTest, WriteOvertakenByALaterOneLeavesTheFileWithTheValueInMemory) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        bool heldInBackground;
        bool laterInBackground;
    } cases[] = {
        {"synchronize overtaken by synchronize", false, false},
        {"background write overtaken by synchronize", true, false},
        {"synchronize overtaken by a background write", false, true},
        {"background write overtaken by a background write", true, true},
    };
    const auto write = [](FLUserDefaults& store, bool inBackground) {
        return inBackground ? store.synchronizeInBackground().get() : store.synchronize();
    };
    for (const auto& c : cases) {
        std::promise<void> taken;
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::atomic<int> takes{0};
        auto store = open();
        store->setChangesTakenHook([&] {
            if (takes++ != 0) return;
            taken.set_value();
            released.wait_for(30s);
        });
        store->setObject(pf::Value(1), "count");
        auto held = std::async(std::launch::async, [&] { return write(*store, c.heldInBackground); });
        const bool tookItsChanges = taken.get_future().wait_for(30s) == std::future_status::ready;
        if (tookItsChanges) {
            store->setObject(pf::Value(2), "count");
            EXPECT_TRUE(write(*store, c.laterInBackground)) << c.name;
        }
        release.set_value();
        EXPECT_TRUE(held.get()) << c.name;
        ASSERT_TRUE(tookItsChanges) << c.name;
        EXPECT_EQ(store->objectForKey("count"), pf::Value(2)) << c.name;
        const auto file = fileContents(store->fileURL());
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(pf::Value(*file)["count"], pf::Value(2)) << c.name;
        store.reset();
        fs::remove_all(directory());
    }
}

// A store at exit: the dispatch pools stop and drop the work still queued on them.
struct Exiting {
    std::unique_ptr<FLUserDefaults> store;
    std::optional<pf::FileLock> otherCopy;  // keeps the held writer waiting for the file
    std::thread heldWriter;
    std::shared_future<bool> written;
    bool beginAfterStop = false;
};
Exiting* exiting = nullptr;

// Work posted once the pools stopped is dropped at once.
bool poolsStopped() {
    auto posted = std::make_shared<std::atomic<bool>>(false);
    pf::DispatchQueue::getGlobalQueue()->async([posted] { *posted = true; });
    return posted.use_count() == 1 && !*posted;
}

// At exit, once the pools stopped: the held writer goes on (and drops what queued behind it),
// or the write begins; then its answer and the file.
void finishAfterThePoolsStopped() {
    Exiting& e = *exiting;
    if (!poolsStopped()) {
        std::fputs("the pools still ran\n", stderr);
        std::_Exit(3);
    }
    if (e.beginAfterStop) {
        e.store->setObject(pf::Value(2), "count");
        e.written = e.store->synchronizeInBackground();
    } else {
        e.otherCopy.reset();
        e.heldWriter.join();
    }
    bool answer = false;
    try {
        answer = e.written.get();
    } catch (const std::future_error& error) {
        std::fprintf(stderr, "the write's answer: %s\n", error.what());
        std::_Exit(4);
    }
    const auto file = fileContents(e.store->fileURL());
    const bool stored = file && file->count("count") && file->at("count") == pf::Value(2);
    std::fprintf(stderr, "answer %d, stored %d\n", answer, stored);
    std::_Exit(answer && stored ? 0 : 1);
}

// Waits until `path` is opened, with a deadline.
class OpenWatch final {
public:
    explicit OpenWatch(const std::string& path)
        : fd_(::inotify_init1(IN_CLOEXEC)), watch_(::inotify_add_watch(fd_, path.c_str(), IN_OPEN)) {}
    ~OpenWatch() { ::close(fd_); }
    bool opened() {
        return watch_ >= 0 && pf::test::pollReadable(fd_, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }

private:
    const int fd_;
    const int watch_;
};

// A background write still queued at exit, or begun after the pools stopped, reaches the file
// and answers; a broken answer would throw in whoever waits for it.
TEST_F(FLUserDefaultsTest, BackgroundWriteTheExitDropsStillReachesTheFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool beginAfterStop : {false, true}) {
        SCOPED_TRACE(beginAfterStop ? "begun after the pools stopped" : "queued behind a write waiting for the file");
        EXPECT_EXIT(
            {
                // Registered before the store starts the pools, so it runs after they stopped.
                std::atexit(finishAfterThePoolsStopped);
                exiting = new Exiting;
                exiting->beginAfterStop = beginAfterStop;
                exiting->store = open();
                exiting->store->setString("UUID-1", "com.faultline.iuuid");
                if (!exiting->store->synchronize()) std::_Exit(5);
                if (!beginAfterStop) {
                    const std::string lock = directory() + "/FLUserDefaults.lock";
                    exiting->otherCopy.emplace(lock);
                    // The held writer opens the lock once it holds the store's I/O queue.
                    OpenWatch watch(lock);
                    exiting->store->setObject(pf::Value(1), "count");
                    exiting->heldWriter = std::thread([] { exiting->store->synchronize(); });
                    if (!watch.opened()) std::_Exit(6);
                    exiting->store->setObject(pf::Value(2), "count");
                    exiting->written = exiting->store->synchronizeInBackground();
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Background writes queued faster than the file takes them: the exit finds the I/O queue's
// worker within its drain, where the pools' stop drops the rest of its turn.
constexpr int kQueuedWrites = 200;
FLUserDefaults* queuedStore = nullptr;
std::vector<std::shared_future<bool>>* queuedWrites = nullptr;

std::string queuedKey(int i) { return "queued." + std::to_string(i); }

void checkTheQueuedWritesOnceThePoolsStopped() {
    if (!poolsStopped()) {
        std::fputs("the pools still ran\n", stderr);
        std::_Exit(3);
    }
    int failed = 0;
    for (auto& written : *queuedWrites) {
        try {
            failed += written.get() ? 0 : 1;
        } catch (const std::future_error& error) {
            std::fprintf(stderr, "a write's answer: %s\n", error.what());
            std::_Exit(4);
        }
    }
    const auto file = fileContents(queuedStore->fileURL());
    int missing = 0;
    for (int i = 0; i < kQueuedWrites; ++i) {
        missing += file && file->count(queuedKey(i)) && file->at(queuedKey(i)) == pf::Value(i) ? 0 : 1;
    }
    std::fprintf(stderr, "failed %d, missing %d\n", failed, missing);
    std::_Exit(failed == 0 && missing == 0 ? 0 : 1);
}

// Each write the exit dropped, wherever it was dropped, still reaches the file and answers.
TEST_F(FLUserDefaultsTest, BackgroundWritesQueuedDeepAtExitReachTheFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the store starts the pools, so it runs after they stopped.
            std::atexit(checkTheQueuedWritesOnceThePoolsStopped);
            queuedStore = open().release();
            queuedWrites = new std::vector<std::shared_future<bool>>;
            for (int i = 0; i < kQueuedWrites; ++i) {
                queuedStore->setObject(pf::Value(i), queuedKey(i));
                queuedWrites->push_back(queuedStore->synchronizeInBackground());
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A write with nothing to change leaves the file as it is (each settings load writes the
// store); a missing or damaged file is still written.
TEST_F(FLUserDefaultsTest, WriteWithNothingChangedLeavesTheFileAlone) {
    enum class Before { XmlFile, XmlFileOthersRead, Missing, Damaged };
    enum class Then { Nothing, SameValueSet, ReopenedOnly, ValueChanged };
    const struct {
        const char* name;
        Before before;
        Then then;
        bool rewritten;
    } cases[] = {
        {"nothing changed", Before::XmlFile, Then::Nothing, false},
        {"a value set to what the file holds", Before::XmlFile, Then::SameValueSet, false},
        {"a new store over the file", Before::XmlFile, Then::ReopenedOnly, false},
        {"a value changed", Before::XmlFile, Then::ValueChanged, true},
        {"file others may read", Before::XmlFileOthersRead, Then::Nothing, true},
        {"file missing", Before::Missing, Then::ReopenedOnly, true},
        {"file damaged", Before::Damaged, Then::ReopenedOnly, true},
    };
    const pf::Dictionary held{{"com.faultline.iuuid", "UUID-1"}};
    const std::string file = directory() + "/" + FLUserDefaults::kFileName;
    for (const auto& c : cases) {
        ASSERT_TRUE(pf::FileUtil::createDirectory(directory())) << c.name;
        // The store writes binary property lists: an XML file still in place was not rewritten.
        const pf::Data xml = pf::Plist::dataWithPropertyList(held, pf::Plist::Format::XML).value();
        const pf::Data damaged{'b', 'p', 'l', 'i', 's', 't'};
        // Before the store opens: its load removes what it takes for an interrupted write's file.
        if (c.before == Before::Damaged) {
            ASSERT_TRUE(pf::FileUtil::writeAtomically(file, damaged, 0600)) << c.name;
        }
        auto store = open();
        if (c.before == Before::XmlFile || c.before == Before::XmlFileOthersRead) {
            store->setString("UUID-1", "com.faultline.iuuid");
            ASSERT_TRUE(store->synchronize()) << c.name;
            ASSERT_TRUE(pf::FileUtil::writeAtomically(file, xml, c.before == Before::XmlFile ? 0600 : 0644)) << c.name;
        }
        switch (c.then) {
        case Then::Nothing:
            break;
        case Then::SameValueSet:
            store->setString("UUID-1", "com.faultline.iuuid");
            break;
        case Then::ReopenedOnly:
            store = open();
            break;
        case Then::ValueChanged:
            store->setString("UUID-2", "com.faultline.iuuid");
            break;
        }
        EXPECT_TRUE(store->synchronize()) << c.name;
        store.reset();
        const auto bytes = pf::FileUtil::readFile(file);
        ASSERT_TRUE(bytes) << c.name;
        if (c.rewritten) {
            EXPECT_NE(*bytes, xml) << c.name;
            EXPECT_TRUE(fileContents(file)) << c.name;
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        } else {
            EXPECT_EQ(*bytes, xml) << c.name;
        }
        fs::remove_all(directory());
    }
}

} // namespace
