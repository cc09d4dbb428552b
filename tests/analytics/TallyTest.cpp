/*
 * Drives the analytics kit through its static Tally calls and checks the outcome in the live
 * session, in the files under the test's home and in the reports the test's own server receives.
 * Settings, runner and server URL belong to the whole process, so tests that go through several
 * rounds shut the kit down between them. Session work runs on a queue, so a test whose result
 * depends on finished work first drains it or asks the session for an answer. Pauses and durations
 * come from advancing a manual clock. One test runs this same program again as a second copy of
 * the app.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>

#include "analytics/Tally.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyCrashReporting.h"
#include "analytics/TallyDataSender.h"
#include "analytics/TallyDataSenderIndex.h"
#include "analytics/TallyHeartBeater.h"
#include "analytics/TallyImpl.h"
#include "analytics/TallyUtil.h"
#include "tests/analytics/TallyTestSupport.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/values/Exception.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"

namespace tally {
namespace {

class TallyTest : public ::testing::Test, protected test::TallyFixture {
protected:
    void SetUp() override { Tally::setServerURL(server_.url("/report")); }
    // Runs before the fixture's destructor, so the kit shuts down while the home, the HTTP client
    // and the server it uses still exist.
    void TearDown() override { Tally::shutdown(); }

    // Returns once the session queue has run what was queued before.
    static void drain() {
        // The answer itself is thrown away; waiting for it is what holds the caller until the
        // earlier work is done.
        TallyImpl::instance()->answer<bool>([](const TallySession&) { return true; });
    }

    // Serves as the session's identity: two sessions can be told apart by it only if the clock was
    // advanced between their starts.
    static double sessionStart() {
        return TallyImpl::instance()->answer<double>([](const TallySession& s) { return s.startTime().unixTime(); });
    }

    // The sessions of every report the server has received, as the independent reader sees them.
    pf::Array receivedSessions() {
        // Decodes every request again on each call, so polling callers first check that the number
        // of requests has changed. Reports that cannot be decoded fail the test and give an empty
        // array, which keeps the loop off an empty optional.
        pf::Array sessions;
        const auto reports = pf::test::receivedTallyReports(server_);
        EXPECT_TRUE(reports);
        if (!reports) return sessions;
        for (const auto& report : *reports) {
            for (const auto& s : *report["sessions"].asArray()) sessions.push_back(s);
        }
        return sessions;
    }

    using SessionWork = std::function<void(TallySession&)>;
    struct WorkCase {
        const char* name;
        SessionWork work;
    };
    // What a session does when it pauses or ends.
    static std::vector<WorkCase> pausesAndEnd() {
        return {
            {"a pause", [](TallySession& s) { s.pauseSession(); }},
            {"a pause that reports",
             [](TallySession& s) {
                 // Switched on within the same work, so it applies to the very session that is
                 // then paused.
                 s.setSessionReportsOnPauseEnabled(true);
                 s.pauseSession();
             }},
            {"an end", [](TallySession& s) { s.endSession(); }},
        };
    }

    // The running session shut down with `work` held on its queue: let go, it runs as a former
    // session's queued work does after a new start.
    class HeldWork {
    public:
        // The order matters. The runner and its queue are taken while the kit still has them, the
        // shutdown comes before the gate so that nothing it queues is stuck behind it, and the
        // work is queued last, behind the gate.
        explicit HeldWork(const SessionWork& work) : runner_(TallyImpl::existingInstance()) {
            if (!runner_) return;
            queue_ = runner_->queue();
            Tally::shutdown();
            queue_->async([gate = release_.get_future().share()] { gate.wait(); });
            runner_->perform(work);
        }
        // Must be checked before letGo: without a running session no queue was taken, and letGo
        // would use a null pointer.
        bool held() const { return runner_ != nullptr; }
        // Returns once the work has run and the former runner is gone.
        void letGo() {
            // Can be called once only, as a promise throws when it is set a second time. The
            // runner is dropped after the sync, because work still queued on a runner that is gone
            // does not run.
            release_.set_value();
            queue_->sync([] {});
            runner_.reset();
        }

    private:
        std::shared_ptr<TallyImpl> runner_;
        std::shared_ptr<pf::DispatchQueue> queue_;
        // Declared last and so destroyed first: a promise that goes unset still makes its future
        // ready, so a test that stops before letGo does not leave the queue waiting at the gate.
        std::promise<void> release_;
    };

    // Whether the runner holds a session that has not ended.
    static bool sessionRunning() {
        // No runner counts as not running, and so does a runner whose session has an end time, as
        // after a termination.
        const auto runner = TallyImpl::existingInstance();
        return runner && runner->answer<bool>([](const TallySession& s) { return !s.endTime(); }, false);
    }

    static std::shared_ptr<TallyGlobalVariableStorage> settings() {
        return TallyGlobalVariableStorage::sharedInstance();
    }
};

TEST_F(TallyTest, StartsOnceAndOnlyLogsLaterCalls) {
    pf::test::LogCapture log(pf::LogLevel::Info);
    Tally::setCrashReportingEnabled(true);
    Tally::startSession("K7BR8DH7TUQ2PI7BP0CW");

    EXPECT_TRUE(sessionRunning());
    EXPECT_EQ(settings()->apiKey(), "K7BR8DH7TUQ2PI7BP0CW");
    EXPECT_FALSE(log.contains(Tally::kStartSessionCalledAlready));

    // Counting from here shows that the second start adds exactly one line. The ASSERT on the
    // count also guards the lines.back() after it, since before + 1 lines cannot be none.
    const std::size_t before = log.lines().size();
    Tally::startSession("AAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(settings()->apiKey(), "K7BR8DH7TUQ2PI7BP0CW");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find(Tally::kStartSessionCalledAlready), std::string::npos);
}

TEST_F(TallyTest, NeverLogsTheKey) {
    // Captures down to Debug, and starts twice so that both the real start and the refused one are
    // covered.
    pf::test::LogCapture log(pf::LogLevel::Debug);
    Tally::setCrashReportingEnabled(true);
    Tally::startSession("K7BR8DH7TUQ2PI7BP0CW");
    Tally::startSession("K7BR8DH7TUQ2PI7BP0CW");
    EXPECT_FALSE(log.contains("K7BR8DH7TUQ2PI7BP0CW"));
}

TEST_F(TallyTest, CrashReportingSetBeforeStartIsKept) {
    Tally::setCrashReportingEnabled(true);
    Tally::startSession("K7BR8DH7TUQ2PI7BP0CW");
    EXPECT_TRUE(settings()->crashReportingEnabled());
    // The switch is not only read at the start: a change made while the session runs shows in the
    // settings at once.
    Tally::setCrashReportingEnabled(false);
    EXPECT_FALSE(settings()->crashReportingEnabled());
}

// A crash reporter as the analytics see it: it counts what it is asked.
class FakeCrashReporter final : public TallyCrashReporting {
public:
    explicit FakeCrashReporter(bool arms) : arms_(arms) {}
    bool enable(std::string* error) override {
        // Counts failed attempts too, so a reporter that does not arm still shows that it was
        // asked once.
        ++enabled;
        if (!arms_) *error = "no signal stack";
        return arms_;
    }
    bool hasPendingCrashReport() override { return false; }
    std::optional<pf::Data> loadPendingCrashReportData(std::string*, bool*) override { return std::nullopt; }
    void purgePendingCrashReport() override {}
    // Two fixed bytes, which the reader shows as the hex text \"c0de\" in the first case below.
    std::optional<pf::Data> generateLiveReport(std::string*) override { return pf::Data{0xC0, 0xDE}; }

    int enabled = 0;

private:
    const bool arms_;
};

TEST_F(TallyTest, TheCrashSwitchArmsTheInstalledReporterWhoseLiveReportsGoWithErrors) {
    struct Case {
        bool crashReporting;
        bool arms;
        int enabled;
        bool kept;
        pf::Value report;  // the logged error's report, as the reader shows it
    };
    // Switch on and reporter arming: asked once, kept, and its live report goes with the error.
    // Switch on but arming fails: asked once, not kept, no report. Switch off: never asked,
    // although it would have armed.
    const std::vector<Case> cases = {
        {true, true, 1, true, pf::Value("c0de")},
        {true, false, 1, false, pf::Value()},
        {false, true, 0, false, pf::Value()},
    };
    // Taken by reference on purpose: the error's name is built from the distance of c to the start
    // of the vector, giving \"io 0\", \"io 1\" and \"io 2\".
    for (const auto& c : cases) {
        const auto reporter = std::make_shared<FakeCrashReporter>(c.arms);
        // The factory hands out the reporter the test itself holds, so its count can be read and
        // the one kept in the settings compared by pointer.
        TallyCrashReporting::setFactory([reporter] { return reporter; });
        Tally::setServerURL(server_.url("/report"));  // shutdown forgets it
        pf::test::LogCapture log;
        TallyUtil::setLogLevel(2);
        Tally::setCrashReportingEnabled(c.crashReporting);
        Tally::startSession(test::kApiKey);
        TallyUtil::setLogLevel(1);
        EXPECT_EQ(reporter->enabled, c.enabled) << c.arms;
        EXPECT_EQ(settings()->snapshot().tallyCrashReporter == reporter, c.kept) << c.arms;
        // Expected in the second case alone: with the switch off, the reporter that could fail is
        // not asked.
        EXPECT_EQ(log.contains("Tally: Failed to initialize crash reporter: no signal stack"), c.crashReporting && !c.arms);

        // Earlier cases' sessions may come again (a block whose answer was not read before the
        // shutdown is sent again): this case's error names it.
        const std::string errorId = "io " + std::to_string(&c - cases.data());
        Tally::logError(errorId, "disk full", std::nullopt);
        Tally::endSession();  // reports on close
        std::optional<pf::Value> session;
        std::size_t seen = 0;  // decoded again only when a request came
        ASSERT_TRUE(pf::test::pumpUntil([&] {
            if (const auto n = server_.requests().size(); n != seen) {
                seen = n;
                for (const auto& s : receivedSessions()) {
                    // Picks this round's session by its error, as the server still holds what
                    // earlier rounds sent.
                    if (s["errors"].at(0)["errorId"] == pf::Value(errorId)) session = s;
                }
            }
            return session.has_value();
        }, test::kServerWait)) << server_.log();
        EXPECT_EQ((*session)["errors"].at(0)["report"], c.report) << c.arms;
        Tally::shutdown();
    }
    // The factory outlives the shutdown, so it is taken out here to keep the fake away from later
    // tests.
    TallyCrashReporting::setFactory(nullptr);
}

TEST_F(TallyTest, TerminationEndsTheSessionWithoutAllowingASecondStart) {
    Tally::startSession("K7BR8DH7TUQ2PI7BP0CW");
    // Unlike a shutdown, a termination ends the session but leaves the kit counted as started, so
    // the start below is only logged.
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillTerminateNotification);
    EXPECT_FALSE(sessionRunning());

    pf::test::LogCapture log(pf::LogLevel::Info);
    Tally::startSession("K7BR8DH7TUQ2PI7BP0CW");
    EXPECT_FALSE(sessionRunning());
    EXPECT_TRUE(log.contains(Tally::kStartSessionCalledAlready));
}

TEST_F(TallyTest, ShutdownAcceptsANewStart) {
    Tally::startSession("K7BR8DH7TUQ2PI7BP0CW");
    Tally::shutdown();
    pf::test::LogCapture log(pf::LogLevel::Info);
    // A different key shows that this start was really taken: had it been refused, the settings
    // would not hold the new key.
    Tally::startSession("Q1D3I2C1H6I8K9M3B5X7");
    EXPECT_FALSE(log.contains(Tally::kStartSessionCalledAlready));
    EXPECT_EQ(settings()->apiKey(), "Q1D3I2C1H6I8K9M3B5X7");
}

// Does two jobs: that it is set marks the process as the child, and its value is the home to share
// with the parent.
constexpr const char* kSecondCopyHome = "TALLY_SECOND_COPY_HOME";

// Another copy of the app on the home the parent names: starts, uses the kit, says whether
// it ran with analytics.
TEST(TallySecondCopyChildProcess, Starts) {
    const char* home = std::getenv(kSecondCopyHome);
    if (!home) GTEST_SKIP() << "runs only as a child of ASecondCopyLeavesTheFirstsStoreAlone";
    // Has to come before the start, which looks for the session's files under this home.
    pf::Directories::setHome(home);
    Tally::setServerURL("");  // reports stay stored
    Tally::startSession(test::kApiKey);
    // A start that finds the store in use leaves no runner behind. The calls after it are made all
    // the same, since none of them may touch the first copy's files either.
    const bool running = TallyImpl::existingInstance() != nullptr;
    Tally::setUserID("bea");
    Tally::setAge(40);
    Tally::logEvent("opened", {{"from", "launch"}});
    Tally::logPageView();
    Tally::logError("io", "no space", pf::Error("NSPOSIXErrorDomain", 28));
    Tally::pauseSession();
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidBecomeActiveNotification);
    Tally::endSession();
    Tally::shutdown();
    std::printf("second copy %s analytics\n", running ? "with" : "without");
}

// Two copies of the app on one store: the second took the first's live session for a
// finished one and rewrote the report index from its own copy.
TEST_F(TallyTest, ASecondCopyLeavesTheFirstsStoreAlone) {
    const auto secondCopy = [&] {
        // Lives until the lambda returns, so the child inherits the variable while later tests in
        // this process do not see it.
        const pf::test::ScopedEnv asChild(kSecondCopyHome, home_.path().c_str());
        // Runs this very test program again, with a filter that picks the child's test alone.
        pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=TallySecondCopyChildProcess.*"},
                                     pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit);
        const auto said = child.waitForLine(pf::test::ChildProcess::Stream::Out, "second copy", std::chrono::seconds(60));
        // The child's own failed checks show up here, as gtest then exits with a status other than
        // 0.
        EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
        return said.value_or("(nothing)");
    };
    const std::string dataKey = TallyDataSender::dataKey(test::kApiKey);
    // The blocks the index lists, by identifier.
    const auto stored = [&] {
        // A set, so that two listings compare equal whatever order the index gives them in.
        std::set<std::string> identifiers;
        for (const auto& b : TallyDataSenderIndex::instantiatedIndex().notSentBlocksForDataKey(dataKey)) {
            identifiers.insert(b.identifier);
        }
        return identifiers;
    };
    Tally::setServerURL("");  // reports stay stored
    // A block put into the index by hand, apart from the session, gives the test both an index
    // entry and a file that the second copy must leave in place.
    const auto block = TallyDataSenderBlockInfo::initWithData(pf::Data{'X'});
    ASSERT_TRUE(block);
    TallyDataSenderIndex::instantiatedIndex().addBlockInfo(*block, dataKey);
    Tally::startSession(test::kApiKey);
    Tally::logEvent("opened");
    // The event has to be worked off before the file is read, or this copy's own write could
    // change it later and look like the second copy's doing.
    drain();
    const std::string live = TallySession::currentSessionFilePath(test::kApiKey);
    const auto liveBefore = pf::FileUtil::readFile(live);
    ASSERT_TRUE(liveBefore);
    const auto listedBefore = stored();
    ASSERT_TRUE(listedBefore.count(block->identifier));

    EXPECT_EQ(secondCopy(), "second copy without analytics");
    EXPECT_TRUE(pf::FileUtil::readFile(live) == liveBefore) << "the live session was taken for a finished one";
    // A live session mistaken for a finished one would turn up among the saved sessions.
    EXPECT_EQ(TallySession::savedSessions(test::kApiKey).size(), 0u);
    EXPECT_EQ(stored(), listedBefore);
    EXPECT_TRUE(pf::FileUtil::fileExists(block->path()));
    EXPECT_TRUE(sessionRunning());

    // The same child now gets analytics, which shows that the first copy's hold on the store was
    // what kept it out before, not something in the child's setup.
    Tally::shutdown();
    EXPECT_EQ(secondCopy(), "second copy with analytics") << "the store is free once the first copy is gone";
}

// A caller that took the runner as the kit shut down may still queue work on it: the work
// goes with the runner instead of reaching for it once it is freed.
TEST_F(TallyTest, WorkQueuedOnARunnerTakenBeforeShutdownGoesWithIt) {
    Tally::startSession(test::kApiKey);
    auto runner = TallyImpl::existingInstance();
    ASSERT_TRUE(runner);
    // Held separately, so that the queue can still be released and waited for after the runner is
    // gone.
    const auto queue = runner->queue();
    Tally::shutdown();
    // The queue is held until the runner is gone, so that the work below runs only then.
    std::promise<void> release;
    queue->async([gate = release.get_future().share()] { gate.wait(); });
    // Atomic, as the work would set it from the queue's thread.
    std::atomic<bool> ran = false;
    runner->setupForApiKey(test::kApiKey);
    runner->perform([&ran](TallySession&) { ran = true; });
    // Drops the last reference the test holds while the gate is still shut. Were the gate opened
    // first, the work could run on a living runner and the test would prove nothing.
    runner.reset();
    release.set_value();
    // Waits until everything queued earlier has had its turn, so the check below is final and
    // nothing can still reach the local variables.
    queue->sync([] {});
    EXPECT_FALSE(ran);
}

// A caller still holding the runner of a session shut down queues work on it that runs only
// once the next start's session has taken up the files. Written from the former session's
// view, they would lose what the new session stored, or bring the former back to be stored
// and sent a second time.
TEST_F(TallyTest, AFormerSessionStillAtWorkLeavesTheNewSessionsFiles) {
    auto cases = pausesAndEnd();
    cases.insert(cases.end(),
                 {{"a location", [](TallySession& s) { s.setLocation(48.8584, 2.2945, 5, 5); }},
                  {"an error", [](TallySession& s) { s.recordError("io", "late", "nil", TallyError::kException, {}); }},
                  {"a replacement", [](TallySession& s) { s.archiveSession(); }}});
    const auto current = TallySession::currentSessionFilePath(test::kApiKey);
    const auto stored = TallySession::sessionsFilePath(test::kApiKey);
    // A missing file reads as empty, so a stored sessions' file absent both before and after
    // counts as unchanged.
    const auto contents = [](const std::string& path) {
        return pf::FileUtil::readFile(path).value_or(pf::Data{});
    };
    for (const auto& c : cases) {
        Tally::startSession(test::kApiKey);
        Tally::logEvent("former");
        HeldWork former(c.work);
        ASSERT_TRUE(former.held());

        // Gives the new session a start time 20 seconds after the former's, so the two can be told
        // apart in the file.
        clock_.advance(20.0);
        Tally::startSession(test::kApiKey);
        Tally::logEvent("new");
        drain();
        const auto newStart = sessionStart();
        const auto currentBefore = contents(current);
        const auto storedBefore = contents(stored);
        // Two empty reads would also compare equal, so the current session's file must hold
        // something for the check after letGo to mean anything.
        ASSERT_FALSE(currentBefore.empty()) << c.name;

        former.letGo();
        EXPECT_TRUE(contents(current) == currentBefore) << c.name << ": the current session's file";
        EXPECT_TRUE(contents(stored) == storedBefore) << c.name << ": the stored sessions' file";
        // Reads the session back from the file, where the start time tells whose it is, rather
        // than asking the live runner.
        const auto kept = TallySession::loadCurrentSession(test::kApiKey, {});
        ASSERT_TRUE(kept) << c.name;
        EXPECT_DOUBLE_EQ(kept->startTime().unixTime(), newStart) << c.name;
        Tally::shutdown();
    }
}

// The settings' files are the newest session's to write too: saved from a former session's
// queue as well, unordered with the new session's own saves, an older view of them could land
// last. What the new session has not saved yet stays unsaved.
TEST_F(TallyTest, AFormerSessionPausingOrEndingLeavesTheSettingsFiles) {
    const auto contents = [](const std::string& path) { return pf::FileUtil::readFile(path).value_or(pf::Data{}); };
    for (const auto& c : pausesAndEnd()) {
        Tally::startSession(test::kApiKey);
        HeldWork former(c.work);
        ASSERT_TRUE(former.held());

        Tally::startSession(test::kApiKey);
        // Lets the new session finish what its start queued, so its own saves do not fall between
        // the two readings of the files.
        drain();
        const auto globals = settings()->persistentGlobalsFilePath();
        const auto cookies = settings()->persistentCookiesFilePath();
        // Changes the settings in memory without saving them. A former session that saved would
        // write this cookie out and alter the file. The case's name makes the cookie differ each
        // round, so the update reports a change every time.
        ASSERT_TRUE(settings()->updateIfChangedCookieValue(pf::dataFromString(c.name), pf::dataFromString("sid")));
        const auto globalsBefore = contents(globals);
        const auto cookiesBefore = contents(cookies);

        former.letGo();
        EXPECT_TRUE(contents(globals) == globalsBefore) << c.name << ": the tracked properties' file";
        EXPECT_TRUE(contents(cookies) == cookiesBefore) << c.name << ": the cookies' file";
        Tally::shutdown();
    }
}

TEST_F(TallyTest, SpacesInTheKeyAreDropped) {
    // Covers a space at the front, one inside the key and one at the end.
    Tally::startSession(" K7RM 2XQ9PLT4WZ8NB3DV ");
    EXPECT_EQ(settings()->apiKey(), "K7BR8DH7TUQ2PI7BP0CW");
}

TEST_F(TallyTest, ALaunchLogsIntoItsSessionAndTheServerReceivesItOnce) {
    Tally::setCrashReportingEnabled(true);
    Tally::startSession(test::kApiKey);
    Tally::setUserID("ada");
    Tally::logEvent("opened", {{"from", "launch"}});
    Tally::logEvent("sync", {}, true);
    drain();  // events take their time on the queue
    // The drain above has fixed the start of \"sync\" by now, so this second is the whole of its
    // duration: 1000 in the report.
    clock_.advance(1.0);
    Tally::endTimedEvent("sync", {{"items", 4}});
    Tally::logPageView();
    Tally::logError("io", "no space", pf::Error("NSPOSIXErrorDomain", 28));
    Tally::logError("parse", "bad record", std::make_exception_ptr(pf::Exception("Malformed data", "len=2")));
    Tally::addOrigin("store", "1.0");
    Tally::setLatitude(48.8584, 2.2945, 5, 5);
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillTerminateNotification);

    ASSERT_TRUE(pf::test::pumpUntil([&] { return server_.requests().size() >= 2; }, test::kServerWait));
    const auto sessions = receivedSessions();
    // One session over all requests together, so neither of them may repeat it.
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_EQ(s["userId"], pf::Value("ada"));
    EXPECT_EQ(s["eventCounts"], pf::Value(pf::Dictionary{{"opened", 1}, {"sync", 1}}));
    EXPECT_EQ(s["events"].at(1)["duration"].integerValue(), 1000);
    // The number 4 given when the event ended arrives as text.
    EXPECT_EQ(s["events"].at(1)["parameters"], pf::Value(pf::Dictionary{{"items", "4"}}));
    EXPECT_EQ(s["pageViews"].integerValue(), 1);
    ASSERT_EQ(s["errors"].asArray()->size(), 2u);
    // An exception goes into the report as its name, a colon and its reason.
    EXPECT_EQ(s["errors"].at(1)["exception"], pf::Value("Malformed data: len=2"));
    EXPECT_EQ(s["errors"].at(0)["type"].integerValue(), 1);
    // The 48.8584 handed in arrives with three decimals.
    EXPECT_DOUBLE_EQ(s["latitude"].realValue(), 48.858);
}

TEST_F(TallyTest, APauseUpToTheContinueSecondsKeepsTheSession) {
    struct Case {
        double pause;
        bool newSession;
    };
    // The limit itself still belongs to the old session: 10.0 seconds continues it, 10.001 starts
    // a new one.
    for (const auto& c : std::vector<Case>{{10.0, false}, {10.001, true}}) {
        Tally::startSession(test::kApiKey);
        auto& center = pf::NotificationCenter::defaultCenter();
        center.post(pf::kApplicationDidBecomeActiveNotification);  // no pause yet: resumes nothing
        const double first = sessionStart();
        Tally::logEvent("before", {});
        // Follows the order of a real trip to the background: resign, time passing, enter the
        // foreground, become active. The length of the pause is just what the clock is advanced in
        // between.
        center.post(pf::kApplicationWillResignActiveNotification);
        clock_.advance(c.pause);
        center.post(pf::kApplicationWillEnterForegroundNotification);
        center.post(pf::kApplicationDidBecomeActiveNotification);
        EXPECT_EQ(sessionStart() != first, c.newSession) << c.pause;
        // Asked in both cases, as a continued session must have been resumed and a new one must
        // not start out paused.
        const bool paused = TallyImpl::instance()->answer<bool>([](const TallySession& s) { return s.isPaused(); });
        EXPECT_FALSE(paused) << c.pause;
        Tally::shutdown();
    }
}

TEST_F(TallyTest, WithBackgroundSessionsResigningNeitherPausesNorSends) {
    Tally::setBackgroundSessionEnabled(true);
    Tally::startSession(test::kApiKey);
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillResignActiveNotification);
    EXPECT_FALSE(TallyImpl::instance()->answer<bool>([](const TallySession& s) { return s.isPaused(); }));
    // A pause leaves two marks, the session's own flag and the time in the settings; neither may
    // be set here.
    EXPECT_FALSE(settings()->snapshot().pauseTime);
}

TEST_F(TallyTest, SettingsBeforeStartReachTheFirstSessionAndAppVersionAfterStartIsIgnored) {
    Tally::setAppVersion("2.4");
    Tally::setAge(30);
    Tally::setGender("f");
    // With reports on close off, ending the session below leaves it in the store, where it can be
    // counted.
    Tally::setSessionReportsOnCloseEnabled(false);
    Tally::startSession(test::kApiKey);
    Tally::setAppVersion("9.9");
    EXPECT_EQ(settings()->snapshot().appVersion, "2.4");
    const auto runner = TallyImpl::instance();
    EXPECT_EQ(runner->answer<int>([](const TallySession& s) { return s.gender(); }), 0);
    EXPECT_TRUE(runner->answer<bool>([](const TallySession& s) { return s.age().has_value(); }));
    Tally::endSession();
    EXPECT_EQ(TallySession::savedSessions(test::kApiKey).size(), 1u);  // kept, not sent
}

TEST_F(TallyTest, OptingOutSendsOneLastReportThenNothing) {
    Tally::startSession(test::kApiKey);
    Tally::logEvent("last", {});
    // The event must be in the session before the opt-out closes it, so that there is something to
    // report.
    drain();
    Tally::setTallyOptOut(true);
    EXPECT_TRUE(Tally::hasUserOptedOut());
    std::size_t seen = 0;  // decoded again only when a request came
    std::size_t sessions = 0;
    ASSERT_TRUE(pf::test::pumpUntil([&] {
        if (const auto n = server_.requests().size(); n != seen) {
            seen = n;
            sessions = receivedSessions().size();
        }
        // Exactly one: should a second session arrive in the same poll, the wait runs out and the
        // test fails.
        return sessions == 1;
    }, test::kServerWait));
    Tally::shutdown();
    // Counted after the shutdown, so that late requests of the first session are not blamed on the
    // start made while opted out.
    const std::size_t before = server_.requests().size();
    Tally::startSession(test::kApiKey);
    Tally::endSession();
    EXPECT_EQ(server_.requests().size(), before);
    EXPECT_TRUE(TallySession::savedSessions(test::kApiKey).empty());
    Tally::setTallyOptOut(false);
}

TEST_F(TallyTest, WatchedControllersCountPageViewsMoreThanAThirdOfASecondApart) {
    Tally::startSession(test::kApiKey);
    EXPECT_TRUE(TallyHeartBeater::instance());
    const auto pageViews = [] { return TallyImpl::instance()->answer<int>([](const TallySession& s) { return s.pageViewCount(); }); };

    auto navigation = std::make_shared<pf::NavigationController>(std::make_shared<pf::ViewController>());
    navigation->view();
    auto tabs = std::make_shared<pf::TabBarController>();
    tabs->setViewControllers({std::make_shared<pf::ViewController>(), std::make_shared<pf::ViewController>()});
    tabs->view();
    // Goes through the tab bar's selection callback, the way a tap arrives.
    const auto selectTab = [&tabs](int index) { tabs->tabBarDidSelectItem(*tabs->tabBar(), *tabs->tabBar()->items()[index]); };
    Tally::logAllPageViewsForTarget(navigation);
    Tally::logAllPageViews(tabs);
    Tally::logAllPageViewsForTarget(std::make_shared<pf::ViewController>());  // neither kind: ignored

    struct Step {
        const char* what;
        double after;
        std::function<void()> show;
        int pageViews;
    };
    // Each step's time counts from the step before. A view 0.3 seconds after the last is not
    // counted, one at 0.301 is. The limit spans both controllers: the tab shown 0.3 seconds after
    // the push adds nothing, though another watcher sees it.
    const std::vector<Step> steps = {
        {"push", 1.0, [&] { navigation->pushViewController(std::make_shared<pf::ViewController>(), false); }, 1},
        {"tab at 0.3 s", 0.3, [&] { selectTab(1); }, 1},
        {"tab just above 0.3 s", 0.301, [&] { selectTab(0); }, 2},
        {"pop at 0.3 s", 0.3, [&] { navigation->popViewController(false); }, 2},
        {"push just above 0.3 s", 0.301, [&] { navigation->pushViewController(std::make_shared<pf::ViewController>(), false); }, 3},
    };
    for (const auto& step : steps) {
        clock_.advance(step.after);
        step.show();
        EXPECT_EQ(pageViews(), step.pageViews) << step.what;
    }

    Tally::stopLogPageViewsForTarget(navigation);
    Tally::stopLogPageViewsForTarget(navigation);  // no watcher left: nothing
    // Well past the 0.3 seconds, so only the missing watcher can explain that the push below is
    // not counted.
    clock_.advance(1.0);
    navigation->pushViewController(std::make_shared<pf::ViewController>(), false);
    EXPECT_EQ(pageViews(), 3);
    Tally::stopLogPageViewsForTarget(tabs);
}

// An app that asks twice to watch the same controller stops it once: no watcher is left to
// count on.
TEST_F(TallyTest, AControllerWatchedTwiceStopsCountingAtItsOneStop) {
    Tally::startSession(test::kApiKey);
    const auto pageViews = [] { return TallyImpl::instance()->answer<int>([](const TallySession& s) { return s.pageViewCount(); }); };
    auto navigation = std::make_shared<pf::NavigationController>(std::make_shared<pf::ViewController>());
    navigation->view();
    auto tabs = std::make_shared<pf::TabBarController>();
    tabs->setViewControllers({std::make_shared<pf::ViewController>(), std::make_shared<pf::ViewController>()});
    tabs->view();
    struct Case {
        const char* name;
        std::shared_ptr<pf::ViewController> controller;
        std::function<void()> show;
    };
    // Flipped between 0 and 1 at each show, so that every selection really changes the tab.
    int tab = 0;
    const std::vector<Case> cases = {
        {"navigation", navigation, [&] { navigation->pushViewController(std::make_shared<pf::ViewController>(), false); }},
        {"tab bar", tabs, [&] {
             tab = 1 - tab;
             tabs->tabBarDidSelectItem(*tabs->tabBar(), *tabs->tabBar()->items()[tab]);
         }},
    };
    for (const auto& c : cases) {
        Tally::logAllPageViewsForTarget(c.controller);
        Tally::logAllPageViews(c.controller);
        // Read anew for each case, because both count into the same session.
        const int before = pageViews();
        clock_.advance(1.0);
        c.show();
        // One count does not yet rule out a second watcher, whose view at the same instant would
        // fall under the 0.3 second limit. The show after the stop does.
        EXPECT_EQ(pageViews(), before + 1) << c.name;

        Tally::stopLogPageViewsForTarget(c.controller);
        clock_.advance(1.0);
        c.show();
        EXPECT_EQ(pageViews(), before + 1) << c.name;
    }
}

} // namespace
} // namespace tally
