/*
 * Drives sessions through recording, pausing, ending, replacement and restart, then checks what is
 * stored on disk and what is handed to the delivery. Reports are decoded by a separate reader, so
 * the assertions look at the wire format and not at the session's own view of itself. A session
 * lives in a current-session file until it is sent or moved to the stored list, and the next start
 * picks up a file left behind. Time comes from manual clocks, so expected offsets and lengths are
 * exact. Full disks and killed processes are played out in child processes, whose exit code or
 * leftover files the parent checks.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <sys/resource.h>

#include "analytics/TallyArchive.h"
#include "analytics/TallyAutoIncrement.h"
#include "analytics/TallyUtil.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallySession.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "tests/analytics/TallyTestSupport.h"
#include "tests/support/RunCommand.h"

namespace tally {
namespace {

using test::kApiKey;

// For a child process: while `write` runs, no file grows past `room` bytes, as on a full disk.
void onAFullDisk(const std::function<void()>& write, rlim_t room = 64) {
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with an error instead, as it would on a full disk. Both the
    // signal setting and the limit are process-wide, hence the need for a child.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    // Just the soft limit is lowered. The hard limit stays as it was, which is what lets the
    // process raise the soft one again after the write.
    rlimit full = unlimited;
    full.rlim_cur = room;
    ::setrlimit(RLIMIT_FSIZE, &full);
    write();
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
}

// The clock, the delivery and the home directory used below come from the inherited fixture. gtest
// derives a class from this one for its tests, so protected inheritance is enough for them to
// reach those members.
class TallySessionTest : public ::testing::Test, protected test::TallyFixture {
protected:
    // Starting a session has side effects the tests rely on: it takes up a current-session file
    // left by an earlier one and deals with a pending crash log. The counters are reset first so
    // that ids start over, as they would in a new process.
    std::unique_ptr<TallySession> newSession() {
        TallyAutoIncrement::sharedInstance().resetAll();
        return TallySession::sessionWithApiKey(kApiKey, pf::Clock::now(), delivery_);
    }

    // The sessions of a report over the stored list, as the independent reader sees them.
    pf::Array storedSessions(TallySession& session) {
        // A gtest ASSERT cannot be used in a function that returns a value, so a report that fails
        // to decode is recorded as a failure and gives an empty array, which the caller's size
        // check then catches.
        const auto decoded = pf::test::decodeTallyReport(session.dataForSessions(TallySession::savedSessions(kApiKey)));
        EXPECT_TRUE(decoded);
        return decoded ? *(*decoded)["sessions"].asArray() : pf::Array{};
    }

    // The index counts the reports handed over since the test began. One that is missing is noted
    // as a failure and returned as an empty array, so the list is not read past its end.
    pf::Array deliveredSessions(std::size_t index) {
        const auto reports = delivery_->reports();
        EXPECT_GT(reports.size(), index);
        if (reports.size() <= index) return {};
        const auto decoded = pf::test::decodeTallyReport(reports[index]);
        EXPECT_TRUE(decoded);
        return decoded ? *(*decoded)["sessions"].asArray() : pf::Array{};
    }
};

TEST_F(TallySessionTest, ReportCarriesTheSessionAsTheIndependentReaderDecodesIt) {
    // The clock moves by 1.5, 2.0 and 0.5 s before the end, which makes the length 4000 ms. Both
    // events start after the first step, at offset 1500, and the timed one is ended 2.0 s later,
    // so its duration is 2000.
    auto session = newSession();
    session->setUserID("user-7");
    session->setLocation(52.123456, -1.98765, 10.0f, -20.0f);
    clock_.advance(1.5);
    session->recordEvent("opened", {{"screen", "main"}, {"count", 3}});
    session->recordEvent("download", {}, true);
    clock_.advance(2.0);
    session->endTimedEvent("download", {{"bytes", 1024}});
    session->recordError("io", "disk full", "nil", TallyError::kException, {});
    session->maybeIncrementPageView();
    clock_.advance(0.5);
    session->endSession();

    const auto sessions = deliveredSessions(0);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_EQ(s["version"].integerValue(), 2);
    EXPECT_EQ(s["length"].integerValue(), 4000);
    EXPECT_EQ(s["userId"], pf::Value("user-7"));
    // Coordinates keep three decimals and the rest is cut off, not rounded: -1.98765 becomes
    // -1.987, where rounding would give -1.988. The accuracy of 15 is the mean of 10 and 20, with
    // the minus sign of the second value ignored.
    EXPECT_DOUBLE_EQ(s["latitude"].realValue(), 52.123);
    EXPECT_DOUBLE_EQ(s["longitude"].realValue(), -1.987);
    EXPECT_FLOAT_EQ(static_cast<float>(s["accuracy"].realValue()), 15.0f);
    EXPECT_EQ(s["pageViews"].integerValue(), 1);
    // Neither gender nor age was set. The gender then goes out as 0xFF, the byte form of -1, and
    // the birth date is absent.
    EXPECT_EQ(s["gender"].integerValue(), 0xFF);
    EXPECT_TRUE(s["birthDate"].isNil());
    EXPECT_EQ(s["eventCounts"], pf::Value(pf::Dictionary{{"opened", 1}, {"download", 1}}));

    const auto& events = *s["events"].asArray();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["name"], pf::Value("opened"));
    // Numbers are accepted as parameter values but travel as text, so the 3 comes back as "3".
    EXPECT_EQ(events[0]["parameters"], pf::Value(pf::Dictionary{{"screen", "main"}, {"count", "3"}}));
    EXPECT_EQ(events[0]["offset"].integerValue(), 1500);
    EXPECT_EQ(events[0]["duration"].integerValue(), 0);
    EXPECT_EQ(events[1]["name"], pf::Value("download"));
    EXPECT_EQ(events[1]["duration"].integerValue(), 2000);
    // The download began with no parameters; those given to endTimedEvent end up on the event
    // itself.
    EXPECT_EQ(events[1]["parameters"], pf::Value(pf::Dictionary{{"bytes", "1024"}}));
    EXPECT_EQ(events[1]["id"].integerValue(), 2);

    const auto& errors = *s["errors"].asArray();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["errorId"], pf::Value("io"));
    EXPECT_EQ(errors[0]["message"], pf::Value("disk full"));
    EXPECT_EQ(errors[0]["type"].integerValue(), 2);
    EXPECT_EQ(s["totalErrors"].integerValue(), 1);
    EXPECT_EQ(s["end"], pf::Value(pf::Array{0, 0}));

    // The locale has to be in the report. The memory figure's flag is checked where that figure
    // appears, without requiring it to be there.
    bool sawLocale = false;
    for (const auto& p : *s["parameters"].asArray()) {
        if (p["key"] == pf::Value("device.locale")) sawLocale = true;
        if (p["key"] == pf::Value("memory.used.active.end")) {
            EXPECT_EQ(p["flag"].integerValue(), 0);
        }
    }
    EXPECT_TRUE(sawLocale);
}

TEST_F(TallySessionTest, HeaderAndEmptyReportAsTheReaderSeesThem) {
    auto session = newSession();
    auto storage = TallyGlobalVariableStorage::sharedInstance();
    // The version has no field of its own in the report: it is merged into the origin's parameters
    // as tallyOriginVersion. Cookies are raw bytes that the reader shows as hex, so k becomes 6b
    // and v1 becomes 7631.
    storage->recordOrigin("store", "2.1", {{"campaign", "winter"}});
    storage->updateIfChangedCookieValue({'v', '1'}, {'k'});

    const auto first = pf::test::decodeTallyReport(session->dataForSessions({}));
    ASSERT_TRUE(first);
    const auto& r = *first;
    EXPECT_EQ(r["format"].integerValue(), 29);
    EXPECT_EQ(r["constants"], pf::Value(pf::Array{4, 1}));
    EXPECT_EQ(r["agentVersion"].integerValue(), 139);
    EXPECT_EQ(r["apiKey"], pf::Value(kApiKey));
    EXPECT_EQ(r["deviceKind"].integerValue(), 2);
    // The clock has not moved since the session was made, so the report time and the first start
    // are the same millisecond.
    EXPECT_EQ(r["reportTime"].integerValue(), 1700000000000);
    EXPECT_EQ(r["firstStart"].integerValue(), 1700000000000);
    EXPECT_EQ(r["sessions"], pf::Value(pf::Array{}));
    EXPECT_EQ(r["cookies"], pf::Value(pf::Array{pf::Dictionary{{"key", "6b"}, {"value", "7631"}}}));
    EXPECT_EQ(r["origins"], pf::Value(pf::Array{pf::Dictionary{
                                {"name", "store"},
                                {"parameters", pf::Dictionary{{"campaign", "winter"}, {"tallyOriginVersion", "2.1"}}}}}));
    ASSERT_EQ(r["identifiers"].asArray()->size(), 1u);
    EXPECT_EQ(r["identifiers"].at(0)["type"].integerValue(), 6);

    // Tracked device properties are new the first time, unchanged the next.
    const auto second = pf::test::decodeTallyReport(session->dataForSessions({}));
    ASSERT_TRUE(second);
    // Flag 1 marks a property as new and 2 as unchanged, so building a report is not free of side
    // effects: the first one records the values that the second is compared with. The architecture
    // is not tracked and keeps flag 0 in both.
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& before = r["deviceProperties"].at(i);
        const auto& after = (*second)["deviceProperties"].at(i);
        const bool untracked = before["key"] == pf::Value("device.arch");
        EXPECT_EQ(before["flag"].integerValue(), untracked ? 0 : 1) << i;
        EXPECT_EQ(after["flag"].integerValue(), untracked ? 0 : 2) << i;
    }

    // A single changed byte fails the reader's checksum.
    auto report = session->dataForSessions({});
    report[20] ^= 1;
    EXPECT_FALSE(pf::test::decodeTallyReport(report));
}

TEST_F(TallySessionTest, ReportStringsKeepWholeCharactersAt255Units) {
    const std::string clef = "\xF0\x9D\x84\x9E";
    auto session = newSession();
    // The name has 254 units plus a pair, 256 in all. Cutting at 255 would split the pair, so the
    // whole clef is dropped and 254 letters remain. The 300-letter value has no such trouble and
    // is cut at 255.
    session->recordEvent(std::string(254, 'n') + clef, {{"k", std::string(300, 'v')}});
    session->endSession();
    const auto sessions = deliveredSessions(0);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["events"].at(0)["name"], pf::Value(std::string(254, 'n')));
    EXPECT_EQ(sessions[0]["events"].at(0)["parameters"]["k"], pf::Value(std::string(255, 'v')));
}

TEST_F(TallySessionTest, EndingWithReportsOnCloseReportsTheSessionOnce) {
    // Nothing switches reporting on close on here, so this also fixes the default: ending sends
    // the session at once and leaves neither a stored block nor a current-session file.
    auto session = newSession();
    session->recordEvent("only", {});
    session->endSession();
    ASSERT_EQ(delivery_->reports().size(), 1u);
    EXPECT_EQ(deliveredSessions(0).size(), 1u);
    EXPECT_TRUE(TallySession::savedSessions(kApiKey).empty());
    EXPECT_FALSE(pf::FileUtil::fileExists(TallySession::currentSessionFilePath(kApiKey)));

    // The next start sends what is stored: the ended session is not in it again.
    auto next = newSession();
    // A report goes out at the start even with nothing stored; what matters is that its session
    // list is empty.
    next->sendSessionsToServerForCreateSession();
    ASSERT_EQ(delivery_->reports().size(), 2u);
    EXPECT_TRUE(deliveredSessions(1).empty());
}

TEST_F(TallySessionTest, ReplacedSessionWithoutEventsKeepsItsPageViewsAndTheWaitingBlocks) {
    auto waiting = newSession();
    // With reporting on close off, ending puts the session in the stored list. That gives the
    // block which the replacements below must not disturb.
    waiting->setSessionReportsOnCloseEnabled(false);
    waiting->recordEvent("earlier", {});
    waiting->endSession();
    ASSERT_EQ(TallySession::savedSessions(kApiKey).size(), 1u);

    struct Case {
        const char* name;
        std::function<void(TallySession&)> fill;
        std::size_t stored;
    };
    const std::vector<Case> cases = {
        {"nothing at all", [](TallySession&) {}, 1},
        {"a page view", [](TallySession& s) { s.maybeIncrementPageView(); }, 2},
        {"an error", [](TallySession& s) { s.recordError("e", "m", "nil", TallyError::kException, {}); }, 2},
    };
    for (const auto& c : cases) {
        // Cuts the list back to the one waiting block, so a case's count is 1 if the replaced
        // session was dropped and 2 if it was stored. Without this, the session stored by one case
        // would be counted again in the next.
        TallySession::setSavedSessions(kApiKey, {TallySession::savedSessions(kApiKey).front()});
        clock_.advance(1.0);
        auto replaced = newSession();
        // Reporting on pause is on, but no pause takes place, so nothing has been sent and the
        // stored list is the one place where the replaced session can survive.
        replaced->setSessionReportsOnPauseEnabled(true);
        c.fill(*replaced);
        replaced->archiveSession();
        EXPECT_EQ(TallySession::savedSessions(kApiKey).size(), c.stored) << c.name;
        EXPECT_FALSE(pf::FileUtil::fileExists(TallySession::currentSessionFilePath(kApiKey))) << c.name;
    }
}

TEST_F(TallySessionTest, SessionSentAtPauseIsNotStoredAgainUnlessItChanged) {
    for (const bool changedAfterPause : {false, true}) {
        // Drops what the round before left behind, so the count below comes from this session
        // alone.
        TallySession::setSavedSessions(kApiKey, {});
        auto session = newSession();
        session->setSessionReportsOnPauseEnabled(true);
        session->recordEvent("before", {});
        // The pause sends the session as it stands. Storing the same content again when it is
        // archived would report it twice, so it is stored only if the event recorded during the
        // pause has made it differ from what was sent.
        session->pauseSession();
        session->markSessionAsResuming();
        if (changedAfterPause) session->recordEvent("while paused", {});
        clock_.advance(11.0);
        session->archiveSession();
        EXPECT_EQ(TallySession::savedSessions(kApiKey).size(), changedAfterPause ? 1u : 0u) << changedAfterPause;
    }
}

TEST_F(TallySessionTest, PauseAndResumeCountThePauseAndCarryPendingEvents) {
    auto session = newSession();
    session->setSessionReportsOnPauseEnabled(false);
    clock_.advance(1.0);
    // One second has passed, and the pause fixes the length at 1000 ms. An event recorded from
    // here on is held in the pending log and not in the event log, because it is not yet known
    // whether this session resumes or a new one takes over.
    session->pauseSession();
    EXPECT_TRUE(session->isPaused());
    EXPECT_EQ(session->sessionLength(), 1000);
    session->recordEvent("while paused", {});
    EXPECT_EQ(session->pendingEventLog().size(), 1u);
    EXPECT_TRUE(session->eventLog().empty());
    clock_.advance(4.0);
    // Resuming adds the 4 s pause to the total and moves the pending event into this session's
    // log. The second resume further down must not add the same pause again.
    session->resumeSession();
    EXPECT_FALSE(session->isPaused());
    EXPECT_EQ(session->totalPauseIntervalMillis(), 4000);
    ASSERT_EQ(session->eventLog().size(), 1u);
    EXPECT_TRUE(session->pendingEventLog().empty());
    session->resumeSession();  // not paused: nothing
    EXPECT_EQ(session->totalPauseIntervalMillis(), 4000);

    // Events still pending at replacement move to the new session, which starts no later and
    // counts them: the old one never did.
    session->pauseSession();
    clock_.advance(2.0);
    session->recordEvent("carried", {});
    clock_.advance(20.0);
    // The time passed in is 20 s after the carried event. The new session takes the event's own
    // start as its start time instead, so the event does not lie before the session that holds it.
    auto next = session->sessionWithNewEventsWithApiKey(kApiKey, pf::Clock::now());
    ASSERT_EQ(next->eventLog().size(), 1u);
    EXPECT_EQ(next->eventLog()[0].name(), "carried");
    EXPECT_EQ(next->startTime(), next->eventLog()[0].started());
    // The event has moved and was not copied: left in the old session as well, it could be
    // reported by both.
    EXPECT_TRUE(session->pendingEventLog().empty());
    const auto decoded = pf::test::decodeTallyReport(next->dataForSessions({next->data()}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)["sessions"].at(0)["eventCounts"], pf::Value(pf::Dictionary{{"carried", 1}}));
}

TEST_F(TallySessionTest, PageViewsCountOnlyMoreThanAThirdOfASecondApart) {
    struct Case {
        double gap;
        int total;
    };
    // The gaps add up within one session, so the calls fall at 0, 0.3, 0.601, 0.701 and 1.701 s,
    // and total is the count after the call. A gap of 0.3 leaves it at 1, while 0.301 brings it to
    // 2.
    const std::vector<Case> cases = {{0.0, 1}, {0.3, 1}, {0.301, 2}, {0.1, 2}, {1.0, 3}};
    auto session = newSession();
    for (const auto& c : cases) {
        clock_.advance(c.gap);
        session->maybeIncrementPageView();
        EXPECT_EQ(session->pageViewCount(), c.total) << c.gap;
    }
}

TEST_F(TallySessionTest, PageViewAfterTheWallClockWasSetBackCounts) {
    auto session = newSession();
    session->maybeIncrementPageView();
    // Nothing hands this clock over, so constructing it is what changes the time for the rest of
    // the scope. Uptime moves on by a second while the wall clock falls back an hour. Measured by
    // the wall clock, the second view comes long before the first, and it still has to count.
    pf::ManualClock setBack(clock_.uptime() + 1, clock_.timeIntervalSince1970() - 3600);
    session->maybeIncrementPageView();
    EXPECT_EQ(session->pageViewCount(), 2);
}

// The report's length and pause fields are unsigned on the wire and -1 is "no end".
TEST_F(TallySessionTest, WallClockSetBackGivesNoNegativePauseOrLength) {
    auto session = newSession();
    session->setSessionReportsOnPauseEnabled(false);
    clock_.advance(1.0);
    session->pauseSession();
    pf::ManualClock setBack(clock_.uptime() + 1, clock_.timeIntervalSince1970() - 3600);
    // By the wall clock this pause ended about an hour before it began. It must add 0 to the
    // total, since a negative number in an unsigned field would be read as a huge one.
    session->resumeSession();
    session->pauseSession();  // ends an hour before it started
    const auto decoded = pf::test::decodeTallyReport(session->dataForSessions({session->data()}));
    ASSERT_TRUE(decoded);
    const auto& s = (*(*decoded)["sessions"].asArray())[0];
    EXPECT_EQ(s["pauses"].integerValue(), 0);
    EXPECT_EQ(s["length"].integerValue(), 0);
}

TEST_F(TallySessionTest, EventAndErrorLimits) {
    auto session = newSession();
    pf::Dictionary ten, eleven;
    // Keys p0 to p9 go into the first dictionary and p10 into the second, which then receives the
    // other ten as well: 10 parameters are still accepted, 11 are one too many.
    for (int i = 0; i < 11; ++i) (i < 10 ? ten : eleven)["p" + std::to_string(i)] = i;
    eleven.insert(ten.begin(), ten.end());
    session->recordEvent("ten", ten);
    EXPECT_TRUE(session->eventLogComplete());
    // The event is refused as a whole, not shortened to ten parameters, and the log is marked
    // incomplete so that the loss can be seen.
    session->recordEvent("eleven", eleven);
    EXPECT_FALSE(session->eventLogComplete());
    ASSERT_EQ(session->eventLog().size(), 1u);

    // Non-text values are dropped; ending with parameters past ten keeps the old ones.
    session->recordEvent("timed", {{"date", pf::Date{}}, {"list", pf::Array{1}}, {"ok", "y"}}, true);
    EXPECT_EQ(session->eventLog()[1].parameters(), (pf::Dictionary{{"ok", "y"}}));
    session->endTimedEvent("timed", eleven);
    EXPECT_FALSE(session->eventLog()[1].isUnterminated());
    EXPECT_EQ(session->eventLog()[1].parameters(), (pf::Dictionary{{"ok", "y"}}));

    // At most 100 different names are counted. The names ten and timed already hold places, so the
    // later ones of these 110, such as name105, find the table full.
    for (int i = 0; i < 110; ++i) session->recordEvent("name" + std::to_string(i), {});
    EXPECT_EQ(session->eventCounts().size(), 100u);
    EXPECT_EQ(session->eventCounts().count("name105"), 0u);
    // The log stops at 1000 entries, but a name that already has a count goes on being counted: 1
    // from the start and 1000 here make 1001.
    for (int i = 0; i < 1000; ++i) session->recordEvent("ten", {});
    EXPECT_EQ(session->eventLog().size(), 1000u);
    EXPECT_EQ(session->eventCounts().at("ten"), 1001);

    // Turning event logging off leaves errors alone. Of 11 errors the first 10 are kept and the
    // total still reaches 11; the last one kept has id 10, so the eleventh did not push out an
    // older one.
    session->setEventLoggingEnabled(false);
    for (int i = 0; i < 11; ++i) session->recordError("e", "m", "nil", TallyError::kErrorObject, {});
    EXPECT_EQ(session->errors().size(), 10u);
    EXPECT_EQ(session->totalErrorCount(), 11);
    EXPECT_EQ(session->errors().back().errorID(), 10);
}

// The report carries 255 units of each text: a session keeps no more, in memory or on disk,
// and two names alike in those are one name, not two entries the report writes alike.
TEST_F(TallySessionTest, LongTextIsKeptOnlyAsFarAsItIsReported) {
    // One mebibyte of x. The two event names differ in their last letter alone, far beyond unit
    // 255, so once cut they are the same name and share one count of 2.
    const std::string huge(1 << 20, 'x');
    auto session = newSession();
    session->recordEvent(huge + "1", {{huge, huge}}, true);
    session->recordEvent(huge + "2", {});
    // To find the running event, the name given here has to be cut in the same way as the one it
    // was recorded under. Compared at full length it would match nothing, and the event would stay
    // unterminated.
    session->endTimedEvent(huge + "1", {{"k", huge}});
    session->recordError(huge, huge, huge, TallyError::kException, {});
    session->setUserID(huge);
    session->saveToDisk();
    // A single text kept whole would make the file larger than a mebibyte, so 64 KiB leaves ample
    // room for the cut texts and still catches one that slipped through.
    EXPECT_LT(pf::FileUtil::readFile(TallySession::currentSessionFilePath(kApiKey))->size(), 64u * 1024);
    EXPECT_EQ(session->eventCounts(), (std::map<std::string, std::int64_t>{{std::string(255, 'x'), 2}}));
    EXPECT_FALSE(session->eventLog().at(0).isUnterminated());
    EXPECT_EQ(session->eventLog().at(0).parameters(),
              (pf::Dictionary{{std::string(255, 'x'), std::string(255, 'x')}, {"k", std::string(255, 'x')}}));
}

// Offsets and durations are 32-bit millisecond fields read as signed: a wall clock set back
// must not make them negative, nor a month-long event wrap around.
TEST_F(TallySessionTest, EventTimesStayWithinTheirFields) {
    struct Case {
        const char* name;
        double beforeStart;  // seconds the clock moves before the event starts
        double lasting;      // seconds it moves while the event runs
        std::int64_t offset;
        std::int64_t duration;
    };
    // Thirty days are 2,592,000,000 ms, more than a signed 32-bit field holds, so offset and
    // duration stop at 2147483647. Times that come out negative become 0, and one field does not
    // affect the other: with the clock set back during the event, the offset stays 1000.
    const std::vector<Case> cases = {
        {"plain", 1.5, 2.0, 1500, 2000},
        {"clock set back before the start", -60.0, 2.0, 0, 2000},
        {"clock set back while it runs", 1.0, -3600.0, 1000, 0},
        {"running for 30 days", 1.0, 30 * 86400.0, 1000, 2147483647},
        {"starting 30 days in", 30 * 86400.0, 1.0, 2147483647, 1000},
    };
    for (const auto& c : cases) {
        // The session has to be made before the next clock is, so that its start time comes from
        // the fixture's clock and the offset equals the step given in the case.
        auto session = newSession();
        pf::ManualClock before(clock_.uptime() + 1, clock_.timeIntervalSince1970() + c.beforeStart);
        session->recordEvent("timed", {}, true);
        // Built on the wall time of the clock before it, so the duration is the time the event
        // ran, whatever happened before its start.
        pf::ManualClock during(clock_.uptime() + 2, before.timeIntervalSince1970() + c.lasting);
        session->endTimedEvent("timed", {});
        const auto& event = session->eventLog().at(0);
        EXPECT_EQ(event.startOffsetFromSessionStart(session->startTime()), c.offset) << c.name;
        EXPECT_EQ(event.duration(), c.duration) << c.name;
    }
}

// A crash reporter whose one pending log lives until it is purged, as the real file does.
class PendingCrash final : public TallyCrashReporting {
public:
    bool enable(std::string*) override { return true; }
    bool hasPendingCrashReport() override { return pending.has_value(); }
    // Loading leaves the log in place; only a purge removes it. A test can therefore tell from
    // hasPendingCrashReport whether the log was really disposed of or merely read.
    std::optional<pf::Data> loadPendingCrashReportData(std::string*, bool*) override { return pending; }
    void purgePendingCrashReport() override { pending.reset(); }
    std::optional<pf::Data> generateLiveReport(std::string*) override { return std::nullopt; }
    std::optional<pf::Data> pending;
};

// Call this before the session start that should see the log. The reporter is shared with the
// global storage, so a test can plant a log later through the returned pointer.
std::shared_ptr<PendingCrash> installPendingCrashReporter() {
    auto reporter = std::make_shared<PendingCrash>();
    TallyGlobalVariableStorage::sharedInstance()->update([&](auto& f) {
        f.crashReportingEnabled = true;
        f.tallyCrashReporter = reporter;
    });
    return reporter;
}

TEST_F(TallySessionTest, FormerSessionEndedByACrashIsStoredWithItsCrashLog) {
    auto reporter = installPendingCrashReporter();
    {
        auto crashed = newSession();
        crashed->recordError("first", "m", "nil", TallyError::kException, {});
        crashed->recordError("second", "m", "nil", TallyError::kException, {});
        // Planted after the session has started. Had it been there before, that start would have
        // dealt with it, and nothing would be left for the next one to attach to this session.
        reporter->pending = pf::Data{0xC0, 0xDE};
    }  // never ended: it stays in the current-session file
    // This start finds the file of the session that never ended, adds the crash log to it as a
    // further error, stores it and purges the log.
    auto next = newSession();
    EXPECT_FALSE(reporter->hasPendingCrashReport());
    const auto sessions = storedSessions(*next);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    // No end was ever recorded, which the report shows as a length of -1. The crash follows the
    // two recorded errors as the third, with id 3, although newSession has just reset the
    // counters. Its log bytes appear as hex.
    EXPECT_EQ(s["length"].integerValue(), -1);
    EXPECT_EQ(s["totalErrors"].integerValue(), 3);
    ASSERT_EQ(s["errors"].asArray()->size(), 3u);
    const auto& crash = s["errors"].at(2);
    EXPECT_EQ(crash["id"].integerValue(), 3);
    EXPECT_EQ(crash["type"].integerValue(), 3);
    EXPECT_EQ(crash["report"], pf::Value("c0de"));
}

TEST_F(TallySessionTest, CrashWhilePausedIsNotPinnedOnALaterSession) {
    auto reporter = installPendingCrashReporter();
    {
        // Paused with reports on pause: the session is sent and its file removed, then the
        // process dies in the background and leaves its log.
        auto paused = newSession();
        paused->setSessionReportsOnPauseEnabled(true);
        paused->recordEvent("before pause", {});
        paused->pauseSession();
        ASSERT_FALSE(pf::FileUtil::fileExists(TallySession::currentSessionFilePath(kApiKey)));
        reporter->pending = pf::Data{0xC0, 0xDE};
    }
    {
        // With no file of a former session there is nothing to attach the log to, yet it must be
        // purged all the same. If it stayed, the third start would find it together with this
        // session's file and take this session for the crashed one.
        auto killed = newSession();  // finds no former session
        EXPECT_FALSE(reporter->hasPendingCrashReport());
        killed->recordError("alive", "m", "nil", TallyError::kException, {});
    }  // killed without a crash: its file stays
    auto third = newSession();
    const auto sessions = storedSessions(*third);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& errors = *sessions[0]["errors"].asArray();
    // One error, the recorded one: a second entry here would be the old crash log attached to the
    // wrong session.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["errorId"], pf::Value("alive"));
    EXPECT_EQ(sessions[0]["totalErrors"].integerValue(), 1);
}

// A disk too full for the stored list: the session's file (and a crash log) are its only
// copies, so they must outlive the store that failed and be taken up by the next start.
TEST_F(TallySessionTest, SessionThatCannotBeStoredIsKeptForTheNextStart) {
    // In this style gtest starts the test program afresh for the child instead of carrying on from
    // a fork, so the lowered file limit and the ignored signal do not reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        bool crashed;
        // Takes the owning pointer by reference because the first case destroys the session itself
        // and then starts another on the full disk, as a restarted program would.
        std::function<void(std::unique_ptr<TallySession>&)> store;  // run while the disk is full
    };
    const std::vector<Case> cases = {
        {"cut short", true, [this](auto& s) { s.reset(), newSession(); }},
        {"ended", false, [](auto& s) { s->setSessionReportsOnCloseEnabled(false), s->endSession(); }},
        {"replaced", false, [](auto& s) { s->archiveSession(); }},
    };
    // The parent sees the child's exit code and not the gtest failures recorded in it. Checks are
    // therefore counted by hand, explained on stderr, and turned into exit code 0 or 1.
    const auto child = [&] {
        auto reporter = installPendingCrashReporter();
        const auto current = TallySession::currentSessionFilePath(kApiKey);
        int failures = 0;
        const auto check = [&](bool ok, const Case& c, const char* what) {
            if (!ok) std::fprintf(stderr, "%s: not so: %s\n", c.name, what), ++failures;
        };
        for (const auto& c : cases) {
            auto session = newSession();
            // The 20 event names alone come to more than the 64 bytes a file may have on the full
            // disk, so the block cannot be stored by being small.
            for (int i = 0; i < 20; ++i) session->recordEvent(c.name + std::to_string(i), {});
            // Saved while there is still room, so a good current-session file exists before the
            // writes start to fail.
            session->saveToDisk();
            // Set after the session's own start, which would otherwise take the log for itself.
            if (c.crashed) reporter->pending = pf::Data{0xC0, 0xDE};
            onAFullDisk([&] { c.store(session); });
            session.reset();
            // The three checks belong together: the store must really have failed, and then
            // neither the session's file nor the crash log may be gone, since a later start has
            // nothing else to rebuild the session from.
            check(TallySession::savedSessions(kApiKey).empty(), c, "nothing stored on the full disk");
            check(pf::FileUtil::fileExists(current), c, "the current-session file is kept");
            check(reporter->hasPendingCrashReport() == c.crashed, c, "the crash log is kept");

            // The limit is lifted again, so this start can do what the full disk prevented: store
            // the session from its file and only then let go of file and log.
            auto later = newSession();
            const auto sessions = storedSessions(*later);
            check(sessions.size() == 1, c, "the next start stores the session");
            check(!reporter->hasPendingCrashReport(), c, "the next start takes the crash log");
            if (sessions.size() == 1) {
                check(sessions[0]["events"].asArray()->size() == 20, c, "with its events");
                check(!c.crashed || sessions[0]["errors"].at(0)["report"] == pf::Value("c0de"), c, "and its crash log");
            }
            // Clears file and list between cases. A file left here would be taken up as a former
            // session by the first start of the next case and spoil its count.
            later.reset();
            pf::FileUtil::removeItem(current);
            TallySession::setSavedSessions(kApiKey, {});
        }
        return failures == 0 ? 0 : 1;
    };
    EXPECT_EXIT(std::_Exit(child()), ::testing::ExitedWithCode(0), "");
}

// Sessions handed over in a report leave the stored list even when the disk is too full to
// write the list again: else the next report carries them a second time.
TEST_F(TallySessionTest, SessionsSentOnAFullDiskAreNotSentAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [&] {
        auto session = newSession();
        session->recordEvent("once", {});
        TallySession::setSavedSessions(kApiKey, {session->data()});
        // With a limit of 0 no file can gain a single byte, so even a shorter list cannot be
        // written out. The report is handed over regardless, and the block must be gone from the
        // list by some other way than rewriting it.
        onAFullDisk([&] { session->sendSessionsToServerForCreateSession(); }, 0);
        // With space back, this second report shows whether the block is still in the list. Adding
        // up the sessions of both reports catches either mistake: 0 would mean it was lost, 2 that
        // it was sent twice. The other exit codes tell which step failed.
        session->sendSessionsToServerForCreateSession();
        const auto reports = delivery_->reports();
        if (reports.size() != 2) return 1;
        std::size_t sent = 0;
        for (const auto& report : reports) {
            const auto decoded = pf::test::decodeTallyReport(report);
            if (!decoded) return 2;
            sent += (*decoded)["sessions"].asArray()->size();
        }
        return sent == 1 ? 0 : 3;
    };
    EXPECT_EXIT(std::_Exit(child()), ::testing::ExitedWithCode(0), "");
}

// A former session kept because the disk was full at the start: once space returns, what
// the new session does next must not replace or remove its file before it is stored.
TEST_F(TallySessionTest, KeptFormerSessionOutlivesTheNewSessionOnceSpaceReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(TallySession&)> then;  // run by the new session with space back
    };
    // Four ways a session's life can go on. Each of them touches the current-session file, which
    // at that moment still belongs to the former session: by saving, by removing it at the end or
    // on replacement, or by reporting at a pause.
    const std::vector<Case> cases = {
        {"records and is cut short", [](auto& s) { s.recordError("new", "m", "nil", TallyError::kException, {}); }},
        {"ends", [](auto& s) { s.setSessionReportsOnCloseEnabled(false), s.endSession(); }},
        {"is replaced", [](auto& s) { s.recordEvent("new", {}), s.archiveSession(); }},
        {"pauses and reports", [](auto& s) {
             s.setSessionReportsOnPauseEnabled(true), s.recordEvent("new", {}), s.pauseSession();
         }},
    };
    const auto child = [&] {
        auto reporter = installPendingCrashReporter();
        int failures = 0;
        const auto check = [&](bool ok, const Case& c, const char* what) {
            if (!ok) std::fprintf(stderr, "%s: not so: %s\n", c.name, what), ++failures;
        };
        for (const auto& c : cases) {
            {
                auto former = newSession();
                for (int i = 0; i < 20; ++i) former->recordEvent("former" + std::to_string(i), {});
                former->saveToDisk();
                reporter->pending = pf::Data{0xC0, 0xDE};
            }
            // The delivery is shared by the cases, so this marks where the reports of the present
            // case begin.
            const std::size_t reportsBefore = delivery_->reports().size();
            std::unique_ptr<TallySession> session;
            // The former session cannot be stored at this start, so its file and its crash log
            // stay. The limit is lifted as soon as the new session exists, and what that session
            // does next happens with space available.
            onAFullDisk([&] { session = newSession(); });
            c.then(*session);
            session.reset();

            auto later = newSession();
            // A session may have come out by either route, through the stored list or in a report
            // already delivered, as in the pausing case. Both are put together so that a lost
            // session and a doubled one show up in the same count.
            pf::Array sessions = storedSessions(*later);
            const auto reports = delivery_->reports();
            for (std::size_t i = reportsBefore; i < reports.size(); ++i) {
                const auto decoded = pf::test::decodeTallyReport(reports[i]);
                if (decoded) sessions.insert(sessions.end(), (*decoded)["sessions"].asArray()->begin(),
                                             (*decoded)["sessions"].asArray()->end());
            }
            check(sessions.size() == 2, c, "both sessions are reported once");
            int formers = 0;
            for (const auto& s : sessions) {
                // The former session is recognised by its first event. What is left is the new
                // session, which must not carry the crash log: the crash came before it started.
                if (s["events"].at(0)["name"] != pf::Value("former0")) {
                    const auto* errors = s["errors"].asArray();
                    // When there is no error array, an empty one stands in, so the loop runs zero
                    // times. The conditional yields a temporary array, which the range-for keeps
                    // alive until the loop ends.
                    for (const auto& e : errors ? *errors : pf::Array{}) {
                        check(e["report"] != pf::Value("c0de"), c, "the crash log is not pinned on the new session");
                    }
                    continue;
                }
                ++formers;
                check(s["events"].asArray()->size() == 20, c, "the former session keeps its events");
                // The former session recorded no errors of its own, so the crash is the first
                // entry.
                check(s["errors"].at(0)["report"] == pf::Value("c0de"), c, "and its crash log");
            }
            check(formers == 1, c, "the former session is reported once");
            check(!reporter->hasPendingCrashReport(), c, "the crash log is taken");
            later.reset();
            pf::FileUtil::removeItem(TallySession::currentSessionFilePath(kApiKey));
            TallySession::setSavedSessions(kApiKey, {});
        }
        return failures == 0 ? 0 : 1;
    };
    EXPECT_EXIT(std::_Exit(child()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TallySessionTest, EventsWhilePausedKeepTheEventCapIntoTheNextSession) {
    struct Case {
        std::size_t recorded;
        std::size_t kept;
        bool complete;
    };
    // One case fills the pending log exactly, the other goes one over. The number kept is the same
    // in both; only the completeness flag shows that an event was lost.
    for (const auto& c : {Case{TallySession::kMaxEvents, TallySession::kMaxEvents, true},
                          Case{TallySession::kMaxEvents + 1, TallySession::kMaxEvents, false}}) {
        TallySession::setSavedSessions(kApiKey, {});
        auto session = newSession();
        session->pauseSession();
        for (std::size_t i = 0; i < c.recorded; ++i) session->recordEvent("bg", {});
        EXPECT_EQ(session->pendingEventLog().size(), c.kept) << c.recorded;
        clock_.advance(11.0);
        session->archiveSession();
        // The pending events move over here. The flag has to move with them, because the event was
        // refused by the old session but is missing from the new one.
        auto next = session->sessionWithNewEventsWithApiKey(kApiKey, pf::Clock::now());
        EXPECT_EQ(next->eventLog().size(), c.kept) << c.recorded;
        EXPECT_EQ(next->eventLogComplete(), c.complete) << c.recorded;

        // Ending without a report stores the new session behind the archived one. The list runs
        // from oldest to newest, so the carried events are in entry 1.
        next->setSessionReportsOnCloseEnabled(false);
        next->endSession();
        const auto sessions = storedSessions(*next);
        ASSERT_EQ(sessions.size(), 2u) << c.recorded;
        EXPECT_EQ(sessions[1]["events"].asArray()->size(), c.kept) << c.recorded;
        // The fallback is the opposite of what is expected, so a report without the field fails
        // the check instead of passing by chance.
        EXPECT_EQ(sessions[1]["eventLogComplete"].boolValue(!c.complete), c.complete) << c.recorded;
    }
}

TEST_F(TallySessionTest, StoredListKeepsTheNewestUpToTheLimit) {
    // Five sessions against a limit of 3: u0 and u1 are dropped from the front, and u2, u3 and u4
    // remain in the order in which they ended.
    TallySession::setMaxSessions(3);
    for (int i = 0; i < 5; ++i) {
        auto session = newSession();
        session->setSessionReportsOnCloseEnabled(false);
        session->setUserID("u" + std::to_string(i));
        session->endSession();
    }
    auto probe = newSession();
    const auto sessions = storedSessions(*probe);
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0]["userId"], pf::Value("u2"));
    EXPECT_EQ(sessions[2]["userId"], pf::Value("u4"));
    // The new limit takes effect with the next store. Ending the probe with a limit of 0 keeps
    // neither the probe nor the three sessions already in the list.
    TallySession::setMaxSessions(0);
    probe->setSessionReportsOnCloseEnabled(false);
    probe->endSession();
    EXPECT_TRUE(TallySession::savedSessions(kApiKey).empty());
}

TEST_F(TallySessionTest, OptedOutUserSendsNothingAndDropsTheStoredList) {
    auto session = newSession();
    // Leaves one block in the list from before the opt-out. The next start must discard it and not
    // merely hold it back.
    session->setSessionReportsOnCloseEnabled(false);
    session->endSession();
    TallyUtil::setTallyOptOut(true);
    auto next = newSession();
    next->sendSessionsToServerForCreateSession();
    EXPECT_TRUE(delivery_->reports().empty());
    EXPECT_TRUE(TallySession::savedSessions(kApiKey).empty());

    // This flag lets a single report through despite the opt-out. It is cleared when that report
    // goes out, so later sessions stay silent again.
    TallyGlobalVariableStorage::sharedInstance()->update([](auto& f) { f.optOutSessionPending = true; });
    next->endSession();
    EXPECT_EQ(delivery_->reports().size(), 1u);
    EXPECT_FALSE(TallyGlobalVariableStorage::sharedInstance()->snapshot().optOutSessionPending);
}

TEST_F(TallySessionTest, ArchivesRoundTripAndRefuseOtherVersions) {
    auto session = newSession();
    session->recordEvent("kept", {{"a", 1}}, true);
    session->recordError("e", "m", "x", TallyError::kErrorObject, {});
    session->setAgeInYears(30);
    session->setGenderAsString("m");
    // Pausing writes the session to its file, which is why it can be loaded straight afterwards
    // without an explicit save.
    session->pauseSession();
    const auto reloaded = TallySession::loadCurrentSession(kApiKey, delivery_);
    ASSERT_TRUE(reloaded);
    // Comparing the complete values covers the open timed event, the error, the age, the gender
    // and the pause state in one go, and a field added later is included without a change here.
    EXPECT_EQ(reloaded->toValue(), session->toValue());

    pf::Dictionary otherVersion = *session->toValue().asDictionary();
    otherVersion["serializationVersion"] = 3;
    EXPECT_FALSE(TallySession::fromValue(otherVersion, delivery_));

    // An archive of another format version is refused and removed as unreadable.
    const std::string path = TallySession::currentSessionFilePath(kApiKey);
    auto bytes = *pf::FileUtil::readFile(path);
    // Byte 5 of the file holds the archive's format version. The rest stays intact, so the refusal
    // is due to the version and not to damaged content.
    bytes[5] = static_cast<std::uint8_t>(TallyArchive::kVersion + 1);
    ASSERT_TRUE(pf::FileUtil::writeAtomically(path, bytes));
    EXPECT_FALSE(TallySession::loadCurrentSession(kApiKey, delivery_));
    EXPECT_FALSE(pf::FileUtil::fileExists(path));
}

// A stored session's counts are whatever its file says: the largest ones wrap as their
// fields do rather than overflow.
TEST_F(TallySessionTest, StoredCountsAtTheirLimitStillMakeAReport) {
    auto stored = *newSession()->toValue().asDictionary();
    // The total is already the largest signed 32-bit value, and the crash log counts as one more
    // error: 2147483647 + 1 = 2147483648, which the reader sees because it takes the field as
    // unsigned. The stored error id is at the same limit, so the id given to the crash has to wrap
    // as well.
    stored["totalErrorCount"] = 2147483647LL;
    stored["crashReportData"] = pf::Data{1, 2, 3};
    stored["errors"] = pf::Array{pf::Dictionary{{"date", pf::Clock::now()}, {"errorID", 2147483647LL}}};
    const auto session = TallySession::fromValue(stored, delivery_);
    ASSERT_TRUE(session);
    const auto decoded = pf::test::decodeTallyReport(session->dataForSessions({session->data()}));
    ASSERT_TRUE(decoded);
    const auto& s = (*(*decoded)["sessions"].asArray())[0];
    EXPECT_EQ(s["totalErrors"].integerValue(), 2147483648LL);
}

TEST_F(TallySessionTest, AgeAndGender) {
    auto session = newSession();
    // Ages of zero, below zero or above 150 are ignored and leave the age unset.
    for (const int years : {0, 151, -3}) {
        session->setAgeInYears(years);
        EXPECT_FALSE(session->age()) << years;
    }
    session->setAgeInYears(40);
    ASSERT_TRUE(session->age());
    const std::time_t birth = static_cast<std::time_t>(session->age()->unixTime());
    std::tm local{};
    localtime_r(&birth, &local);
    // Only the year of birth can be worked out from an age, so the date is midnight on 1 January,
    // local time. The fixture's clock stands in 2023, and tm_year counts from 1900: 2023 - 1900 -
    // 40 = 83, that is 1983.
    EXPECT_EQ(local.tm_year, 2023 - 1900 - 40);
    EXPECT_EQ(local.tm_yday, 0);
    EXPECT_EQ(local.tm_hour, 0);
    // Any text other than m and f, here x, gives -1, the value for unknown.
    for (const auto& [text, code] : std::vector<std::pair<std::string, int>>{{"m", 1}, {"f", 0}, {"x", -1}}) {
        session->setGenderAsString(text);
        EXPECT_EQ(session->gender(), code) << text;
    }
}

// What the session's archive cannot hold as given (a NUL, bytes that are not UTF-8, a birth
// date before 1933) must neither stop its saves, after which a crash loses everything since,
// nor make its report unreadable.
TEST_F(TallySessionTest, OddValuesKeepTheSessionSavedAndItsReportReadable) {
    const std::string nul("a\0b", 3);
    const std::string cut = "caf\xC3";
    struct Case {
        const char* name;
        std::function<void(TallySession&)> record;
    };
    // The cases cover the different ways text gets into a session, timed events ended with
    // parameters included. An age of 120 in 2023 gives a birth year of 1903, well before 1933.
    const std::vector<Case> cases = {
        {"event name holding NUL", [&](TallySession& s) { s.recordEvent(nul, {}); }},
        {"event name cut mid-character", [&](TallySession& s) { s.recordEvent(cut, {}); }},
        {"parameter key and value", [&](TallySession& s) { s.recordEvent("e", {{cut, "v"}, {"k", nul}}); }},
        {"parameter given at the end",
         [&](TallySession& s) {
             s.recordEvent(cut, {}, true);
             s.endTimedEvent(cut, {{"k", cut}});
         }},
        {"error texts", [&](TallySession& s) { s.recordError(nul, cut, nul + cut, TallyError::kException, {}); }},
        {"user id", [&](TallySession& s) { s.setUserID(cut); }},
        {"age of 120 years", [](TallySession& s) { s.setAgeInYears(120); }},
    };
    std::vector<pf::Data> blocks;
    for (const auto& c : cases) {
        auto session = newSession();
        c.record(*session);
        session->saveToDisk();
        const auto saved = TallySession::loadCurrentSession(kApiKey, delivery_);
        ASSERT_TRUE(saved) << c.name;
        // Equal values mean the file holds just what memory does. Had a save failed, the load
        // would return an older state without the odd value, and the comparison would show it.
        EXPECT_EQ(saved->toValue(), session->toValue()) << c.name;
        blocks.push_back(saved->data());
    }
    // The blocks of all the cases go into one report. A single bad string would make the whole of
    // it undecodable, so decoding it vouches for them together.
    const auto decoded = pf::test::decodeTallyReport(newSession()->dataForSessions(blocks));
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)["sessions"].asArray()->size(), cases.size());
    // The timed event logged under an odd name was ended by the same name.
    auto session = newSession();
    // Whatever is done to an odd name when it is recorded must be done again when the event is
    // ended, or the two would no longer match and the event would run on.
    session->recordEvent(cut, {}, true);
    session->endTimedEvent(cut, {});
    ASSERT_EQ(session->eventLog().size(), 1u);
    EXPECT_FALSE(session->eventLog()[0].isUnterminated());
}

// A wall clock outside the years an archive holds a date for must not stop the session's
// saves, nor its first start being kept across sessions.
TEST_F(TallySessionTest, WallClockOutsideTheArchivedYearsStillSavesTheSession) {
    // Counted from 1970, these fall in late 1931 and in 2071. The half seconds show whether a
    // fraction survives the save, as start times are compared exactly below.
    for (const double since1970 : {-1200000000.5, 3200000000.5}) {
        SCOPED_TRACE(since1970);
        pf::ManualClock wall(clock_.uptime() + 1, since1970);
        auto session = newSession();
        const pf::Date firstStart = session->initialTimestamp();
        session->recordEvent("plain", {{"k", "v"}});
        session->recordEvent("timed", {}, true);
        wall.advance(1.5);
        session->endTimedEvent("timed", {});
        session->recordError("io", "disk full", "nil", TallyError::kException, {});
        session->pauseSession();
        // Goes to the pending log because the session is paused, so the event log still has 2
        // entries when it is checked after loading.
        session->recordEvent("while paused", {});
        // Marking the session does not end its pause: the saved copy still says it is paused.
        session->markSessionAsResuming();
        session->saveToDisk();

        const auto saved = TallySession::loadCurrentSession(kApiKey, delivery_);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->toValue(), session->toValue());
        EXPECT_EQ(saved->startTime(), session->startTime());
        EXPECT_EQ(saved->eventLog().size(), 2u);
        EXPECT_EQ(saved->errors().size(), 1u);
        EXPECT_TRUE(saved->isPaused());

        // The next session starts later but must report the same first start, which shows that
        // this date was kept outside the session and survived in spite of the odd year.
        wall.advance(10);
        auto next = newSession();
        EXPECT_EQ(next->initialTimestamp(), firstStart);
        // The former session, found at that start, went to the stored list whole.
        const auto stored = storedSessions(*next);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["events"].asArray()->size(), 2u);
        EXPECT_EQ(stored[0]["errors"].asArray()->size(), 1u);
        // The second date starts with no stored blocks and no former session; otherwise the
        // expected count of 1 would not hold.
        TallySession::setSavedSessions(kApiKey, {});
        pf::FileUtil::removeItem(TallySession::currentSessionFilePath(kApiKey));
    }
}

// Carries the parent's home directory to the child and doubles as the switch: without it, the
// child tests skip themselves in an ordinary run.
constexpr const char* kChildHome = "TALLY_SESSION_CHILD_HOME";

// The first run's side of the next test: logs into a session and exits without ending it.
TEST(TallySessionChildProcess, LogsAndExitsWithoutEnding) {
    const char* home = std::getenv(kChildHome);
    if (!home) GTEST_SKIP() << "runs only as a child of SessionCutShortIsReportedByTheNextProcess";
    pf::Directories::setHome(home);
    TallyGlobalVariableStorage::sharedInstance()->setApiKey(kApiKey);
    // No delivery is given, because this session is meant to be found on disk and not to be sent.
    auto session = TallySession::sessionWithApiKey(kApiKey, pf::Clock::now(), {});
    session->recordEvent("before exit", {{"where", "child"}});
    session->maybeIncrementPageView();
    session->recordError("child", "still running", "nil", TallyError::kException, {});
    // Ends the process without running destructors or exit handlers. What the next process finds
    // must therefore have been written by the record calls themselves.
    std::_Exit(0);
}

// A delivery that ends the process as it is handed a report, as a kill at that moment would.
class ExitingDelivery final : public TallyReportDelivery {
public:
    // Nothing after the hand-over gets to run, so whatever protects the session against loss must
    // be on disk before this call.
    bool sendSessionsData(const pf::Data&) override { std::_Exit(0); }
    bool everSentReportSuccessfully() const override { return false; }
};

// The first run's side of the next test: ends its session and is killed as the report is sent.
TEST(TallySessionChildProcess, EndsAndExitsAsTheReportIsHandedOver) {
    const char* home = std::getenv(kChildHome);
    if (!home) GTEST_SKIP() << "runs only as a child of SessionEndedAsTheProcessIsKilledIsStoredOnce";
    pf::Directories::setHome(home);
    TallyGlobalVariableStorage::sharedInstance()->setApiKey(kApiKey);
    const auto delivery = std::make_shared<ExitingDelivery>();
    auto session = TallySession::sessionWithApiKey(kApiKey, pf::Clock::now(), delivery);
    session->recordEvent("ended", {});
    session->endSession();
}

TEST_F(TallySessionTest, SessionEndedAsTheProcessIsKilledIsStoredOnce) {
    // Starts this same program again with one test selected. The shared home directory is what
    // links the two processes: the child leaves its files there, and the session started next
    // reads them.
    ASSERT_EQ(pf::test::runCommand({"/proc/self/exe", "--gtest_filter=TallySessionChildProcess.EndsAndExits*"},
                                   {std::string(kChildHome) + "=" + home_.path()}),
              0);
    auto session = newSession();
    const auto sessions = storedSessions(*session);
    // If the session were found both in the stored list and in a current-session file left behind,
    // it would come out twice; if it had been removed before the hand-over, not at all.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["events"].at(0)["name"], pf::Value("ended"));
}

TEST_F(TallySessionTest, SessionCutShortIsReportedByTheNextProcess) {
    // The pattern matches both child tests. They run in the order they are declared, and the first
    // one ends the process, so the second does not get its turn.
    ASSERT_EQ(pf::test::runCommand({"/proc/self/exe", "--gtest_filter=TallySessionChildProcess.*"},
                                   {std::string(kChildHome) + "=" + home_.path()}),
              0);
    auto session = newSession();
    const auto sessions = storedSessions(*session);
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    // The event, the page view and the error all come from a process that never saved explicitly
    // or ended its session.
    EXPECT_EQ(s["events"].at(0)["name"], pf::Value("before exit"));
    EXPECT_EQ(s["events"].at(0)["parameters"], pf::Value(pf::Dictionary{{"where", "child"}}));
    EXPECT_EQ(s["pageViews"].integerValue(), 1);
    EXPECT_EQ(s["errors"].at(0)["message"], pf::Value("still running"));
}

} // namespace
} // namespace tally
