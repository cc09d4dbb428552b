/*
 * Runs a RatePrompter through sequences of uses, clock steps, button taps and notifications, then
 * checks the alert, the stored settings and the opened URLs. Each use is counted and judged on a
 * worker queue and the alert appears from the main loop, so the fixture's helpers drain the worker
 * first and then turn the loop once. Time comes from a manual clock, which lets the tests stand
 * one second before a limit and then on it. Tables cover the prompt rules, the answers and damaged
 * stored dates; a separate fixture checks the network test against fake flags.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>

#include "Classes/shell/RatePrompter.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/device/UrlOpener.h"
#include "platform/net/ReachabilityFlagsProviderFake.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/values/Plist.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

constexpr double kDay = 86400.0;

class RatePrompterTest : public ::testing::Test {
protected:
    // The prompter gets the fixture's own worker, so settle() can wait for its work. The network
    // callback loads the flag each time it is called, so a test can cut the network long after the
    // prompter was made.
    std::shared_ptr<RatePrompter> makePrompter(std::string version) {
        return RatePrompter::create({"Trevlin", std::move(version), [this] { return reachable.load(); }, worker});
    }

    // One use, with every effect on the worker and the main loop done.
    void use(bool canPrompt = true) {
        prompter->incrementAndRate(canPrompt);
        settle();
    }
    void settle() {
        // The empty block runs after those queued before it, so sync returns once the earlier uses
        // are counted. The main loop has to come second: the worker is what hands it the alert,
        // and the other way round the alert would still be waiting when a test looks.
        worker->sync([] {});
        pf::RunLoop::main().runOnce();
    }
    void uses(int count, bool canPrompt = true) {
        for (int i = 0; i < count; ++i) use(canPrompt);
    }
    // The application object is shared by the whole process; an alert left up here would add to
    // the visibleAlerts() count that a later test compares with 0 or 1.
    void TearDown() override { prompter->hideRatingAlert(); }

    bool prompted() const { return prompter->ratingAlert() && prompter->ratingAlert()->isVisible(); }
    void answer(int button) {
        // A failed ASSERT leaves only this helper, not the calling test. It still keeps the next
        // line from using a null or hidden alert.
        ASSERT_TRUE(prompted());
        prompter->ratingAlert()->clickButtonAtIndex(button);
        settle();
    }

    // Members are built in this order, and makePrompter() reads worker and reachable, so both must
    // stay above prompter. The home comes first so that the settings used below it belong to this
    // test alone.
    pf::test::TempHome home;
    pf::ManualClock clock;
    std::atomic<bool> reachable{true};
    std::shared_ptr<pf::DispatchQueue> worker = pf::DispatchQueue::create("RatePrompterTest");
    std::shared_ptr<RatePrompter> prompter = makePrompter("1.0");
    pf::UserDefaults defaults = pf::UserDefaults::standardUserDefaults();
};

struct PromptCase {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and no two rows of a table may share one.
    const char* name;
    double days;  // between the first use and the last
    // Counts the first and the last use as well, so a row needs at least 2.
    int uses;
    bool canPrompt;
    bool reachable;
    bool shown;
};

class RatePrompterRuleTest : public RatePrompterTest, public ::testing::WithParamInterface<PromptCase> {};

// All uses but the last pass canPrompt as false, so no alert can come early and the last one alone
// decides. With uses at 21, one falls on day 0, 19 follow after the clock step, and the final one
// brings the count to 21.
TEST_P(RatePrompterRuleTest, PromptsOnlyWhenEveryConditionHolds) {
    const auto& c = GetParam();
    use(false);
    clock.advance(c.days * kDay);
    uses(c.uses - 2, false);
    reachable = c.reachable;
    use(c.canPrompt);
    // Checked for rows without an alert too: a use counts even when prompting is not allowed or
    // the network is gone.
    EXPECT_EQ(defaults.integerForKey(RatePrompter::kUseCountKey), c.uses);
    EXPECT_EQ(prompted(), c.shown);
    EXPECT_EQ(pf::Application::shared().visibleAlerts().size(), c.shown ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RatePrompterRuleTest,
    ::testing::Values(PromptCase{"TwentyFirstUseOnDayFourteen", 14, 21, true, true, true},
                      PromptCase{"TwentiethUse", 14, 20, true, true, false},
                      PromptCase{"JustBeforeDayFourteen", 13.999, 21, true, true, false},
                      PromptCase{"NotAllowedThisTime", 30, 40, false, true, false},
                      PromptCase{"NoNetwork", 30, 40, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The app's own network test: the flags of the zero address, and the public host's request
// (here a loopback server standing in for it) started.
struct NetworkCase {
    const char* name;
    std::optional<pf::ReachabilityFlags> flags;  // none: they cannot be read
    bool webURL;                                 // the probe's host setting is an http URL
    bool connected;
};

class NetworkTestTest : public ::testing::TestWithParam<NetworkCase> {
protected:
    // The provider is shared by the process, so the fake has to be taken out again or it would
    // answer for tests that run later.
    ~NetworkTestTest() override { pf::ReachabilityFlagsProvider::setShared(nullptr); }
    pf::test::TempHome home;
    pf::test::HttpTestServer host;
};

TEST_P(NetworkTestTest, NeedsUsableFlagsAndAStartedRequestToThePublicHost) {
    const NetworkCase& c = GetParam();
    auto flags = std::make_shared<pf::ReachabilityFlagsProviderFake>();
    flags->setDefaultFlags(c.flags);
    pf::ReachabilityFlagsProvider::setShared(flags);
    pf::UserDefaults::standardUserDefaults().setObject(c.webURL ? host.url("/probe") : "ftp://127.0.0.1/probe",
                                                       RatePrompter::kProbeURLKey);
    pf::test::LogCapture log;

    EXPECT_EQ(RatePrompter::connectedToNetwork(), c.connected);
    if (!c.flags) {
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Error. Could not recover network reachability flags") != std::string::npos;
        }));
    } else if (c.webURL) {
        // connectedToNetwork() needs the request started, not answered, so it may reach the host
        // after the call has returned; hence the wait. Rows that expect false come through here
        // too: NotReachable still has to send its request.
        ASSERT_TRUE(host.waitForRequests(1));
        EXPECT_EQ(host.requests()[0].path, "/probe");
    }
}

constexpr pf::ReachabilityFlags kReachable = pf::kReachabilityFlagReachable;
constexpr pf::ReachabilityFlags kNeedsConnection = pf::kReachabilityFlagConnectionRequired;
constexpr pf::ReachabilityFlags kTransient = pf::kReachabilityFlagTransientConnection;

// The connection-required flag refuses a plain reachable network but not a transient one, which
// passes even without the reachable flag. Flags of 0 are a valid reading that means no network,
// whereas nullopt means that there was no reading, and that case must also leave a line in the
// log.
INSTANTIATE_TEST_SUITE_P(
    Table, NetworkTestTest,
    ::testing::Values(NetworkCase{"Reachable", kReachable, true, true},
                      NetworkCase{"ReachableButNoRequestPossible", kReachable, false, false},
                      NetworkCase{"ConnectionToSetUpFirst", kReachable | kNeedsConnection, true, false},
                      NetworkCase{"TransientConnection", kTransient | kNeedsConnection, true, true},
                      NetworkCase{"NotReachable", 0, true, false},
                      NetworkCase{"FlagsUnreadable", std::nullopt, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RatePrompterTest, AlertTextsAndButtons) {
    use();
    clock.advance(14 * kDay);
    // With the first use these make 21, and the clock already stands at 14 days, so the alert
    // comes on the last of the twenty and not before. The tests below reach their alert in the
    // same way.
    uses(20);
    ASSERT_TRUE(prompted());
    const auto& alert = *prompter->ratingAlert();
    EXPECT_EQ(alert.title(), "Rate Trevlin");
    EXPECT_EQ(alert.message(), "If you enjoy using Trevlin, please take a moment to rate it. Thanks for your support!");
    EXPECT_EQ(alert.buttonTitleAtIndex(0), "No, Thanks");
    EXPECT_EQ(alert.buttonTitleAtIndex(1), "Rate Trevlin");
    EXPECT_EQ(alert.buttonTitleAtIndex(2), "Remind me later");
}

// The day runs from the tap and its end is included: uses at 0 and 86399 seconds after it stay
// quiet, and the one at 86400 asks again.
TEST_F(RatePrompterTest, RemindMeLaterWaitsADay) {
    use();
    clock.advance(14 * kDay);
    uses(20);
    answer(RatePrompter::kRemindLaterButton);
    use();
    EXPECT_FALSE(prompted());
    clock.advance(kDay - 1);
    use();
    EXPECT_FALSE(prompted());
    clock.advance(1);
    use();
    EXPECT_TRUE(prompted());
}

class RatePrompterFinalAnswerTest : public RatePrompterTest, public ::testing::WithParamInterface<int> {};

TEST_P(RatePrompterFinalAnswerTest, EndsThePromptsForTheVersion) {
    // The opener is shared and its list keeps the URLs of earlier tests, so the check below works
    // on the difference, not the total.
    const auto opened = pf::UrlOpener::shared().openedURLs().size();
    use();
    clock.advance(14 * kDay);
    uses(20);
    answer(GetParam());
    // Thirty days later the use count, the age and any one-day reminder would all allow a prompt,
    // so the stored answer must be what stops it.
    clock.advance(30 * kDay);
    use();
    EXPECT_FALSE(prompted());

    // The two final answers exclude each other: rating sets one key and opens the review page,
    // while declining sets the other key and opens nothing.
    const bool rated = GetParam() == RatePrompter::kRateButton;
    EXPECT_EQ(defaults.boolForKey(RatePrompter::kRatedCurrentVersionKey), rated);
    EXPECT_EQ(defaults.boolForKey(RatePrompter::kDeclinedToRateKey), !rated);
    const auto urls = pf::UrlOpener::shared().openedURLs();
    ASSERT_EQ(urls.size(), opened + (rated ? 1 : 0));
    if (rated) {
        EXPECT_NE(urls.back().find("/review.php?F=0&CC="), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, RatePrompterFinalAnswerTest,
                         ::testing::Values(RatePrompter::kNoThanksButton, RatePrompter::kRateButton));

// Keeps the worker busy until it goes out of scope.
class WorkerHold {
public:
    // Returns only once the block is running, so from then on the worker is known to be blocked
    // and not merely about to be. The future is shared because a plain std::future cannot be
    // copied, and the closure holding it would then be move-only. After signalling, the block
    // waits on its own copy and no longer touches this object.
    explicit WorkerHold(pf::DispatchQueue& worker) {
        worker.async([this, held = release_.get_future().share()] {
            entered_.set_value();
            held.wait();
        });
        entered_.get_future().wait();
    }
    ~WorkerHold() { release_.set_value(); }

private:
    std::promise<void> entered_;
    std::promise<void> release_;
};

struct AnswerCase {
    const char* name;
    int button;
    const char* key;
    bool reminder;  // the key holds the time of the answer, else YES
    // GoogleTest finds this overload by argument lookup and prints the row's name; without it a
    // failure would show the struct as raw bytes.
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class RatePrompterAnswerTest : public RatePrompterTest, public ::testing::WithParamInterface<AnswerCase> {};

// Nothing the worker still has queued survives a quit: the answer must be in the settings
// file when the tap returns, whatever the worker is busy with.
TEST_P(RatePrompterAnswerTest, IsInTheSettingsFileWhenTheTapReturns) {
    const AnswerCase& c = GetParam();
    const auto opened = pf::UrlOpener::shared().openedURLs().size();
    use();
    clock.advance(14 * kDay);
    uses(20);
    ASSERT_TRUE(prompted());
    // The manual clock stands still between here and the tap, so the stored time can be compared
    // with this one.
    const double answeredAt = pf::Clock::timeIntervalSince1970();
    {
        // From here to the end of the scope settle() must not be called: its sync would wait for a
        // worker that is released only when this object goes.
        WorkerHold busy(*worker);
        prompter->ratingAlert()->clickButtonAtIndex(c.button);
        EXPECT_FALSE(prompted());
        // Reads the file itself and not the defaults object, because the point is what a new
        // process would find on disk.
        const auto file = pf::FileUtil::readFile(home.path() + "/Library/Preferences/" +
                                                 pf::UserDefaults::bundleIdentifier() + ".plist");
        ASSERT_TRUE(file);
        const auto stored = pf::Plist::propertyListWithData(*file);
        ASSERT_TRUE(stored);
        const pf::Value& value = (*stored)[c.key];
        if (c.reminder) {
            ASSERT_TRUE(value.asReal()) << c.key;
            EXPECT_DOUBLE_EQ(*value.asReal(), answeredAt);
        } else {
            EXPECT_TRUE(value.boolValue()) << c.key;
        }
        // The review page, too, has to be opened by the tap itself, since neither the worker nor
        // the main loop has had a turn yet.
        EXPECT_EQ(pf::UrlOpener::shared().openedURLs().size(),
                  opened + (c.button == RatePrompter::kRateButton ? 1 : 0));
    }
    // The worker is free again, so whatever the tap queued on it finishes before the fixture is
    // taken down.
    settle();
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, RatePrompterAnswerTest,
    ::testing::Values(AnswerCase{"NoThanks", RatePrompter::kNoThanksButton, RatePrompter::kDeclinedToRateKey, false},
                      AnswerCase{"Rate", RatePrompter::kRateButton, RatePrompter::kRatedCurrentVersionKey, false},
                      AnswerCase{"RemindMeLater", RatePrompter::kRemindLaterButton,
                                 RatePrompter::kReminderRequestDateKey, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts with a full history under 1.0: 21 uses, a refusal and one significant event. The first
// use under 1.1 must wipe all of it and count itself, which leaves 1 use, 0 events, a first-use
// date of now and no refusal.
TEST_F(RatePrompterTest, ANewVersionStartsOver) {
    use();
    clock.advance(14 * kDay);
    uses(20);
    answer(RatePrompter::kNoThanksButton);
    prompter->incrementSignificantEventAndRate(false);
    settle();
    EXPECT_EQ(defaults.integerForKey(RatePrompter::kSignificantEventCountKey), 1);

    clock.advance(kDay);
    // The new prompter works on the same settings as the old one, as an updated app would on its
    // next start; the version string is all that differs.
    prompter = makePrompter("1.1");
    use(false);
    EXPECT_EQ(defaults.stringForKey(RatePrompter::kCurrentVersionKey), "1.1");
    EXPECT_EQ(defaults.integerForKey(RatePrompter::kUseCountKey), 1);
    EXPECT_EQ(defaults.integerForKey(RatePrompter::kSignificantEventCountKey), 0);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(RatePrompter::kFirstUseDateKey), pf::Clock::timeIntervalSince1970());
    EXPECT_FALSE(defaults.boolForKey(RatePrompter::kDeclinedToRateKey));

    // A significant event of yet another version starts over from the event.
    prompter = makePrompter("1.2");
    prompter->incrementSignificantEventAndRate(false);
    settle();
    // An event is not a use, so both the count and the first-use date stay at 0 until the first
    // real use of 1.2.
    EXPECT_EQ(defaults.integerForKey(RatePrompter::kUseCountKey), 0);
    EXPECT_EQ(defaults.integerForKey(RatePrompter::kSignificantEventCountKey), 1);
    EXPECT_EQ(defaults.doubleForKey(RatePrompter::kFirstUseDateKey), 0);
}

// A date as a settings file holds it, and whether the prompter keeps it.
struct StoredDateCase {
    const char* name;
    double stored;  // relative to now, unless not finite
    // True if stored is an offset to add to now; false if it is written as it stands, as with
    // -5.0, which is five seconds before 1970.
    bool relative;
    bool kept;
    friend void PrintTo(const StoredDateCase& c, std::ostream* os) { *os << c.name; }
};

// A first-use date a damaged or hand-edited settings file holds that cannot be one is taken as
// none: the 14 days start with this use, as on a fresh install. A real date stays.
class RatePrompterFirstUseTest : public RatePrompterTest, public ::testing::WithParamInterface<StoredDateCase> {};

TEST_P(RatePrompterFirstUseTest, OnlyAPlausibleDateCounts) {
    const StoredDateCase& c = GetParam();
    const double now = pf::Clock::timeIntervalSince1970();
    const double stored = c.relative ? now + c.stored : c.stored;
    // The version has to match the prompter's own, or the use would start over as for a new
    // version and throw away the date and count set here.
    defaults.setObject(std::string("1.0"), RatePrompter::kCurrentVersionKey);
    defaults.setDouble(stored, RatePrompter::kFirstUseDateKey);
    // Twenty stored uses make the next one the 21st, so the count allows a prompt and the date
    // alone decides.
    defaults.setInteger(20, RatePrompter::kUseCountKey);
    use();
    const double firstUse = defaults.doubleForKey(RatePrompter::kFirstUseDateKey);
    if (c.kept) {
        EXPECT_DOUBLE_EQ(firstUse, stored);
    } else {
        EXPECT_DOUBLE_EQ(firstUse, now);
    }
    // Of the dates that are kept, only the one 20 days old is past the limit; yesterday's and the
    // one an hour ahead stay but do not prompt yet.
    EXPECT_EQ(prompted(), c.kept && c.stored <= -14 * kDay);
    if (c.kept) return;
    // Counted from this use on.
    clock.advance(14 * kDay - 1);
    use();
    EXPECT_FALSE(prompted());
    clock.advance(1);
    // Only the third use since the settings were written, yet it prompts: replacing the date must
    // leave the count alone, which by now has gone from 20 to 23.
    use();
    EXPECT_TRUE(prompted());
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// A date slightly ahead of now is accepted, since a clock can be set back: an hour passes, two
// days do not.
INSTANTIATE_TEST_SUITE_P(
    Table, RatePrompterFirstUseTest,
    ::testing::Values(StoredDateCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), false, false},
                      StoredDateCase{"Infinite", kInf, false, false},
                      StoredDateCase{"MinusInfinite", -kInf, false, false},
                      StoredDateCase{"BeforeNineteenSeventy", -5.0, false, false},
                      StoredDateCase{"YearsAhead", 3650 * kDay, true, false},
                      StoredDateCase{"TwoDaysAhead", 2 * kDay, true, false},
                      StoredDateCase{"AnHourAheadAfterTheClockWentBack", 3600, true, true},
                      StoredDateCase{"TwentyDaysAgo", -20 * kDay, true, true},
                      StoredDateCase{"Yesterday", -kDay, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A reminder date a damaged or hand-edited settings file holds that no "Remind me later" can
// have stored is taken as none; one within a reminder period of now, even ahead of it after the
// clock went back, still holds the prompt for its day.
class RatePrompterReminderTest : public RatePrompterTest, public ::testing::WithParamInterface<StoredDateCase> {};

TEST_P(RatePrompterReminderTest, OnlyAPlausibleDateHoldsThePromptBack) {
    const StoredDateCase& c = GetParam();
    const double now = pf::Clock::timeIntervalSince1970();
    const double stored = c.relative ? now + c.stored : c.stored;
    defaults.setObject(std::string("1.0"), RatePrompter::kCurrentVersionKey);
    // Twenty days and, with the next use, 21 uses meet both other conditions, so only the reminder
    // date can hold the prompt back.
    defaults.setDouble(now - 20 * kDay, RatePrompter::kFirstUseDateKey);
    defaults.setInteger(20, RatePrompter::kUseCountKey);
    defaults.setDouble(stored, RatePrompter::kReminderRequestDateKey);
    use();
    const double reminder = defaults.doubleForKey(RatePrompter::kReminderRequestDateKey);
    if (!c.kept) {
        // A rejected date is cleared from the settings, not just ignored for this use, and the
        // prompt comes at once.
        EXPECT_EQ(reminder, 0);
        EXPECT_TRUE(prompted());
        return;
    }
    EXPECT_DOUBLE_EQ(reminder, stored);
    // With the one-day wait, a reminder from an hour ago is due in 82800 seconds: the clock moves
    // 82799, nothing shows, and one more second brings the alert. A reminder from two days ago is
    // already due and ends the test here.
    const double due = stored + RatePrompter::kTimeBeforeReminding;
    EXPECT_EQ(prompted(), now >= due);
    if (now >= due) return;
    clock.advance(due - now - 1);
    use();
    EXPECT_FALSE(prompted());
    clock.advance(1);
    use();
    EXPECT_TRUE(prompted());
}

// A date exactly one day ahead is still kept and delays the prompt by two days in all; one two
// days ahead is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, RatePrompterReminderTest,
    ::testing::Values(StoredDateCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), false, false},
                      StoredDateCase{"Infinite", kInf, false, false},
                      StoredDateCase{"MinusInfinite", -kInf, false, false},
                      StoredDateCase{"YearsAhead", 3650 * kDay, true, false},
                      StoredDateCase{"TwoDaysAhead", 2 * kDay, true, false},
                      StoredDateCase{"HalfADayAheadAfterTheClockWentBack", kDay / 2, true, true},
                      StoredDateCase{"ADayAheadAfterTheClockWentBack", kDay, true, true},
                      StoredDateCase{"AnHourAgo", -3600, true, true},
                      StoredDateCase{"TwoDaysAgo", -2 * kDay, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A count stored at the top of its range (a damaged store) stays there: one more must neither
// overflow nor wrap below the threshold. In a child process, where an overflow caught stops
// only that.
TEST_F(RatePrompterTest, ACountAtTheTopOfItsRangeStaysThere) {
    // In this style the child runs the test program afresh up to the statement below, so it has a
    // worker thread of its own. A plain fork would copy only the calling thread and leave the
    // queue without one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr auto kTop = std::numeric_limits<std::int64_t>::max();
    for (const bool event : {false, true}) {
        const char* key = event ? RatePrompter::kSignificantEventCountKey : RatePrompter::kUseCountKey;
        // The first use in the child records the version; without it the increment would start a
        // new version and reset the value just set. The child reports through its exit code, 0
        // only if the count is still at the top, because the parent does not see its settings.
        EXPECT_EXIT(
            {
                use(false);
                defaults.setInteger(kTop, key);
                if (event) prompter->incrementSignificantEventAndRate(false);
                else prompter->incrementAndRate(false);
                settle();
                std::exit(defaults.integerForKey(key) == kTop ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << key;
    }
}

TEST_F(RatePrompterTest, ResigningHidesTheAlertWithoutAnAnswer) {
    use();
    clock.advance(14 * kDay);
    uses(20);
    ASSERT_TRUE(prompted());
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillResignActiveNotification);
    settle();
    EXPECT_FALSE(prompted());
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty());
    // Hiding is not an answer, so none of the three keys that the buttons write may be set, not
    // even the reminder date.
    EXPECT_FALSE(defaults.boolForKey(RatePrompter::kDeclinedToRateKey));
    EXPECT_FALSE(defaults.boolForKey(RatePrompter::kRatedCurrentVersionKey));
    EXPECT_EQ(defaults.doubleForKey(RatePrompter::kReminderRequestDateKey), 0);
}

// The decision is made on the worker and the alert follows on the main loop: an app that
// resigned in between must not get it in the background. Back in front, the next use asks.
TEST_F(RatePrompterTest, ADecisionThatArrivesAfterTheAppResignedShowsNothing) {
    use();
    clock.advance(14 * kDay);
    uses(19);
    // The 21st use, called directly because use() would also turn the main loop and show the
    // alert. Draining only the worker leaves the decision made and the alert still on its way.
    prompter->incrementAndRate(true);
    worker->sync([] {});
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillResignActiveNotification);
    pf::RunLoop::main().runOnce();
    EXPECT_FALSE(prompted());
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty());

    // Without this the prompter would still take the app to be in the background, and the next use
    // would show nothing either.
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidBecomeActiveNotification);
    use();
    EXPECT_TRUE(prompted());
}

TEST_F(RatePrompterTest, UsesFromManyThreadsAreAllCounted) {
    constexpr int kThreads = 8;
    constexpr int kUsesEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < kUsesEach; ++i) prompter->incrementAndRate(false);
        });
    }
    for (auto& thread : threads) thread.join();
    // All threads are joined first, so their uses are queued before the empty block that settle()
    // waits for. A single lost update would leave the count below 8 * 25 = 200.
    settle();
    EXPECT_EQ(defaults.integerForKey(RatePrompter::kUseCountKey), kThreads * kUsesEach);
}

} // namespace
} // namespace trevlin
