// Tally's stored files when a read of them fails or finds them damaged.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "analytics/Source/TallyKLCrashReporter.h"
#include "analytics/TallyArchive.h"
#include "analytics/TallyDataSender.h"
#include "analytics/TallyDataSenderIndex.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUtil.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "tests/analytics/CrashLogText.h"
#include "tests/analytics/TallyTestSupport.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace tally {
namespace {

using test::kApiKey;

constexpr const char* kNoDescriptorsChild = "TREVLIN_TALLY_STORED_FILES_CHILD";

pf::Data bytes(std::string_view text) { return pf::dataFromString(text); }

// Hands over nothing: the descriptors come back as a report is handed over, so that what
// follows a failed read can write again.
class DescriptorsBackAtDelivery final : public TallyReportDelivery {
public:
    bool sendSessionsData(const pf::Data&) override {
        taken.reset();
        return true;
    }
    bool everSentReportSuccessfully() const override { return false; }
    std::optional<pf::test::AllDescriptorsTaken> taken;
};

// A start whose reads of the settings' maps, the index and the stored sessions fail for want
// of descriptors, a cookie an answer removes meanwhile, a send of the sessions, then a report
// and a cookie stored once they are back.
TEST(TallyStoredFilesChildProcess, StartWithoutDescriptors) {
    if (!std::getenv(kNoDescriptorsChild)) GTEST_SKIP() << "runs only as a child of TallyStoredFiles.*";
    const std::string key = TallyDataSender::dataKey(kApiKey);
    TallyGlobalVariableStorage::sharedInstance()->setApiKey(kApiKey);
    const auto delivery = std::make_shared<DescriptorsBackAtDelivery>();
    TallySession session(kApiKey, "1", pf::Clock::now(), delivery);
    // UBSan checks a type through a pipe the first time it meets it: meet the types here first.
    TallyDataSenderIndex::instantiatedIndex();
    TallySession::savedSessions(kApiKey);
    session.dataForSessions({});

    delivery->taken.emplace();
    TallyGlobalVariableStorage::sharedInstance()->setApiKey(kApiKey);
    EXPECT_TRUE(TallyGlobalVariableStorage::sharedInstance()->updateIfChangedCookieValue({}, bytes("gone")));
    auto index = TallyDataSenderIndex::instantiatedIndex();
    index.setupForCurrentDataKey(key);
    session.sendSessionsToServerIncludingCurrentSession(false);
    delivery->taken.reset();

    const auto after = TallyDataSenderBlockInfo::initWithData(bytes("after"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(index.addBlockInfo(*after, key));
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    EXPECT_TRUE(settings->updateIfChangedCookieValue(bytes("2"), bytes("after")));
    settings->savePersistentGlobalsToDisk();
}

TEST(TallyStoredFiles, AStartThatCannotReadTheFilesKeepsEveryStoredReport) {
    pf::test::TempHome home;
    const std::string key = TallyDataSender::dataKey(kApiKey);
    {
        auto index = TallyDataSenderIndex::instantiatedIndex();
        for (const char* text : {"first", "second"}) ASSERT_TRUE(index.addBlockInfo(*TallyDataSenderBlockInfo::initWithData(bytes(text)), key));
    }
    const std::vector<pf::Data> sessions = {bytes("session one"), bytes("session two")};
    ASSERT_TRUE(TallySession::setSavedSessions(kApiKey, sessions));
    const auto settings = std::make_shared<TallyGlobalVariableStorage>();
    settings->setApiKey(kApiKey);
    ASSERT_TRUE(settings->updateIfChangedCookieValue(bytes("1"), bytes("before")));
    ASSERT_TRUE(settings->updateIfChangedCookieValue(bytes("3"), bytes("gone")));
    settings->savePersistentGlobalsToDisk();

    {
        const pf::test::ScopedEnv asChild(kNoDescriptorsChild, "1");
        const pf::test::ScopedEnv childHome("TREVLIN_HOME", home.path().c_str());
        pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=TallyStoredFilesChildProcess.StartWithoutDescriptors"},
                                     pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit);
        const auto output = child.readToEnd(pf::test::ChildProcess::Stream::Out, std::chrono::seconds(60));
        ASSERT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
        ASSERT_TRUE(output);
        ASSERT_NE(output->find("[       OK ] TallyStoredFilesChildProcess.StartWithoutDescriptors"), std::string::npos) << *output;
    }

    // The next start tidies up and still finds every report, and the sessions waiting; the
    // cookie removed while the map was unread stays removed once it was read.
    auto index = TallyDataSenderIndex::instantiatedIndex();
    index.setupForCurrentDataKey(key);
    std::vector<pf::Data> stored;
    for (const auto& block : index.notSentBlocksForDataKey(key)) stored.push_back(block.data().value_or(pf::Data{}));
    EXPECT_EQ(stored, (std::vector<pf::Data>{bytes("first"), bytes("second"), bytes("after")}));
    EXPECT_EQ(TallySession::savedSessions(kApiKey), sessions);
    const auto reread = std::make_shared<TallyGlobalVariableStorage>();
    reread->setApiKey(kApiKey);
    EXPECT_EQ(reread->persistentCookiesMap(),
              (TallyGlobalVariableStorage::CookieMap{{bytes("after"), bytes("2")}, {bytes("before"), bytes("1")}}));
}

constexpr const char* kFormerSessionChild = "TREVLIN_TALLY_FORMER_SESSION_CHILD";

std::shared_ptr<TallyKLCrashReporter> armedReporter() {
    auto reporter = std::make_shared<TallyKLCrashReporter>("com.trevlin/app", "1", TallyKLCrashReporterConfig{});
    std::string error;
    EXPECT_TRUE(reporter->populateCrashReportDirectory(&error)) << error;
    TallyGlobalVariableStorage::sharedInstance()->setApiKey(kApiKey);
    TallyGlobalVariableStorage::sharedInstance()->update([&](auto& f) {
        f.crashReportingEnabled = true;
        f.tallyCrashReporter = reporter;
    });
    return reporter;
}

// The start after a crash, which cannot read the former session for want of descriptors,
// then the new session's first save once they are back.
TEST(TallyStoredFilesChildProcess, FormerSessionWithoutDescriptors) {
    if (!std::getenv(kFormerSessionChild)) GTEST_SKIP() << "runs only as a child of TallyStoredFiles.*";
    const auto reporter = armedReporter();
    const auto delivery = std::make_shared<test::CapturedDelivery>();
    // UBSan checks a type through a pipe the first time it meets it: meet the types here
    // first, with a session of another key.
    TallySession::loadCurrentSession(kApiKey, delivery);
    TallySession("WARMUPKEY", "1", pf::Clock::now(), delivery).saveToDisk();
    TallyGlobalVariableStorage::sharedInstance()->snapshot().tallyCrashReporter->hasPendingCrashReport();
    std::unique_ptr<TallySession> next;
    {
        const pf::test::AllDescriptorsTaken taken;
        next = TallySession::sessionWithApiKey(kApiKey, pf::Clock::now(), delivery);
    }
    next->recordEvent("next", {});
    next->saveToDisk();
}

// The real reporter, whose reads of the crash log find no descriptor left while `failing`.
class CrashLogReadsFailing final : public TallyCrashReporting {
public:
    explicit CrashLogReadsFailing(std::shared_ptr<TallyKLCrashReporter> real) : real_(std::move(real)) {}
    bool enable(std::string* error) override { return real_->enable(error); }
    bool hasPendingCrashReport() override { return real_->hasPendingCrashReport(); }
    std::optional<pf::Data> loadPendingCrashReportData(std::string* error, bool* unreadable) override {
        std::optional<pf::test::AllDescriptorsTaken> taken;
        if (failing) taken.emplace();
        return real_->loadPendingCrashReportData(error, unreadable);
    }
    void purgePendingCrashReport() override { real_->purgePendingCrashReport(); }
    std::optional<pf::Data> generateLiveReport(std::string* error) override { return real_->generateLiveReport(error); }
    bool failing = true;

private:
    const std::shared_ptr<TallyKLCrashReporter> real_;
};

// The start after a crash, which reads the former session but not its crash log, then the
// new session's first save once the log can be read.
TEST(TallyStoredFilesChildProcess, CrashLogWithoutDescriptors) {
    if (!std::getenv(kFormerSessionChild)) GTEST_SKIP() << "runs only as a child of TallyStoredFiles.*";
    const auto reporter = std::make_shared<CrashLogReadsFailing>(armedReporter());
    TallyGlobalVariableStorage::sharedInstance()->update([&](auto& f) { f.tallyCrashReporter = reporter; });
    const auto delivery = std::make_shared<test::CapturedDelivery>();
    const auto next = TallySession::sessionWithApiKey(kApiKey, pf::Clock::now(), delivery);
    reporter->failing = false;
    EXPECT_TRUE(reporter->hasPendingCrashReport());
    EXPECT_TRUE(TallySession::savedSessions(kApiKey).empty());
    next->recordEvent("next", {});
    next->saveToDisk();
}

// Whichever read fails at the start, the session the crash cut short is stored later with
// its crash log, and the new session then takes the file.
TEST(TallyStoredFiles, AFormerSessionThatCannotBeReadAtStartIsStoredWithItsCrashLogLater) {
    for (const char* childTest : {"FormerSessionWithoutDescriptors", "CrashLogWithoutDescriptors"}) {
        SCOPED_TRACE(childTest);
        pf::test::TempHome home;
        TallyGlobalVariableStorage::cleanup();
        const auto reporter = armedReporter();
        const auto delivery = std::make_shared<test::CapturedDelivery>();
        {
            TallySession former(kApiKey, "1", pf::Clock::now(), delivery);
            former.recordEvent("former", {});
            former.saveToDisk();
        }  // never ended: the crash took it
        const pf::Data log = bytes("the crash log");
        ASSERT_TRUE(pf::FileUtil::writeAtomically(reporter->crashReportPath(), log));

        {
            const std::string name = std::string("TallyStoredFilesChildProcess.") + childTest;
            const pf::test::ScopedEnv asChild(kFormerSessionChild, "1");
            const pf::test::ScopedEnv childHome("TREVLIN_HOME", home.path().c_str());
            pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=" + name},
                                         pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit);
            const auto output = child.readToEnd(pf::test::ChildProcess::Stream::Out, std::chrono::seconds(60));
            ASSERT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
            ASSERT_TRUE(output);
            ASSERT_NE(output->find("[       OK ] " + name), std::string::npos) << *output;
        }

        EXPECT_FALSE(reporter->hasPendingCrashReport());
        // The new session is in its own file again.
        const auto current = TallySession::loadCurrentSession(kApiKey, delivery);
        ASSERT_TRUE(current);
        EXPECT_EQ(current->eventCounts(), (std::map<std::string, std::int64_t>{{"next", 1}}));
        TallySession reader(kApiKey, "1", pf::Clock::now(), delivery);
        const auto decoded = pf::test::decodeTallyReport(reader.dataForSessions(TallySession::savedSessions(kApiKey)));
        ASSERT_TRUE(decoded);
        const auto& sessions = *(*decoded)["sessions"].asArray();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0]["events"].at(0)["name"], pf::Value("former"));
        ASSERT_EQ(sessions[0]["errors"].asArray()->size(), 1u);
        EXPECT_EQ(sessions[0]["errors"].at(0)["type"].integerValue(), 3);
        EXPECT_EQ(sessions[0]["errors"].at(0)["report"], pf::Value(test::hexOf(pf::stringFromData(log))));
        TallyGlobalVariableStorage::cleanup();
    }
}

// Another kind of file in an archive's place is no archive of ours: taken for damage at once
// (a FIFO's open would wait for a writer) and removed, so the index works again.
TEST(TallyStoredFiles, WhatIsNoRegularFileInTheIndexPlaceIsRemovedAtOnce) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
        {"a directory", [](const std::string& path) { return pf::FileUtil::createDirectory(path + "/inner"); }},
    };
    const std::string key = TallyDataSender::dataKey(kApiKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::test::TempHome home;
        const std::string path = TallyUtil::filePathDirectory() + "/" + TallyDataSenderIndex::kFileName;
        ASSERT_TRUE(c.make(path));
        auto loading = std::async(std::launch::async, [] { return TallyDataSenderIndex::instantiatedIndex(); });
        const bool done = loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!done) {
            // Lets the held open go on to the end of the FIFO.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        auto index = loading.get();
        EXPECT_TRUE(done);
        const auto stored = TallyDataSenderBlockInfo::initWithData(bytes("stored"));
        ASSERT_TRUE(stored);
        EXPECT_TRUE(index.addBlockInfo(*stored, key));
        EXPECT_EQ(TallyDataSenderIndex::instantiatedIndex().notSentBlocksForDataKey(key).size(), 1u);
    }
}

} // namespace
} // namespace tally
