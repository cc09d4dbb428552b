/*
 * Runs the analytics controller and the event log uploader against a real store in a temporary
 * home, then checks the files, requests and log messages they leave. Events go to per-priority log
 * files in a fragment directory under ACTIVE. Maintenance closes that fragment, zips its logs into
 * PACKAGED, then prunes or uploads them. The helpers turn this queued work into steps a test can
 * wait for, so a check on files belongs after a settle, maintain or openFragment call unless the
 * event is written synchronously. Behaviour at process exit is tested in a child process running
 * this same binary, which finds the parent's home through an environment variable.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Faultline/FLAnalyticsController.h"
#include "Faultline/FLAnalyticsViewControllerTrackingController.h"
#include "Faultline/FLContext.h"
#include "Faultline/FLEventLog/FLEventLogUploader.h"
#include "Faultline/FLSettings.h"
#include "Faultline/FLUserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/http/HttpClient.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewAppearance.h"
#include "platform/values/Json.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StoreLock.h"
#include "tests/Faultline/ReadyContext.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

using faultline::FLAnalyticsController;
using faultline::FLAnalyticsControllerConfig;
using faultline::FLEventLogEvent;
using faultline::FLEventLogUploader;
using faultline::FLSettings;
namespace fs = std::filesystem;

namespace {

using faultline::test::readyContext;

std::string text(const pf::Data& data) { return std::string(data.begin(), data.end()); }

// A file that cannot be read gives the empty string, the same as an empty file, so callers check
// first that the file exists.
std::string readText(const std::string& path) { return text(pf::FileUtil::readFile(path).value_or(pf::Data{})); }

// Only text ended by a newline counts as a line: "a\nb" gives {"a"}. A half-written last line
// therefore shows up as a missing line in the counts below.
std::vector<std::string> lines(const std::string& contents) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = contents.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(contents.substr(start, end - start));
    }
    return result;
}

// Paths below the state directory of every regular file, sorted.
std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> files;
    std::error_code ec;
    // The error-code overloads keep a missing directory from throwing: the loop is not entered and
    // the list is empty. Tests use this to look into ACTIVE or PACKAGED before either exists.
    for (auto it = fs::recursive_directory_iterator(directory, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Directories and pipes are left out, so an empty list does not prove that the directory
        // itself is gone.
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), directory).string());
    }
    // Directory iteration has no fixed order; sorting lets two listings be compared as whole
    // vectors.
    std::sort(files.begin(), files.end());
    return files;
}

// Room for every pending file unless the case says otherwise.
pf::Dictionary analyticsSettings(bool collect, pf::Dictionary analytics = {}) {
    // try_emplace leaves a value the caller passed in place, which is how the pruning test gets
    // its limit of 1.
    analytics.try_emplace("max_pending_send_file_count", 100);
    return {{"features", pf::Dictionary{{"collect_analytics", collect}}}, {"analytics", std::move(analytics)}};
}

// What the view layer posts after a controller's viewDidAppear / viewDidDisappear.
void appearance(bool appeared, const std::string& className, const std::string& title) {
    pf::NotificationCenter::defaultCenter().post(
        appeared ? pf::kViewDidAppearNotification : pf::kViewDidDisappearNotification,
        nullptr, pf::Dictionary{{"class", className}, {"title", title}});
}

// Gives each test its own home directory and stored defaults, both shared by the launches within
// the test. What one launch saves in the defaults, such as its session, is what the next one finds
// as the previous session. home_ must stay declared before defaults_, whose constructor uses its
// path.
class FLAnalyticsControllerTest : public ::testing::Test {
protected:
    FLAnalyticsControllerTest() : defaults_(home_.path() + "/defaults", pf::UserDefaults::standardUserDefaults()) {}

    // A launch, once the last one's controller is gone (its queued work may keep it a moment
    // after the test let it go) and the store is free; `beside` starts a second copy at once.
    std::shared_ptr<FLAnalyticsController> start(const std::string& session = "SESSION",
                                                 faultline::FLEventLogSubmitter submit = {}, bool beside = false) {
        // With `beside` the lock is meant to be held still, so waiting for it here would only run
        // into the wait's limit.
        if (!beside) {
            EXPECT_TRUE(pf::test::waitUntilUnlocked(root() + "/.lock"));
        }
        FLAnalyticsControllerConfig config;
        config.analyticsRootDirectory = root();
        config.sessionIdentifier = session;
        config.context = readyContext();
        // Without a submitter this member stays empty, and the tests that start so look only at
        // what happens on disk.
        config.submitEventLogFiles = std::move(submit);
        config.instanceIdentifier = "BUILD";
        config.appInfoDictionary = {{"CFBundleIdentifier", "com.example.app"}};
        // The controller gets a plain pointer to the fixture's member, so it has to be gone before
        // the fixture is. Controllers held as locals of a test body meet that.
        config.defaults = &defaults_;
        return FLAnalyticsController::start(std::move(config));
    }

    // Hands over settings as if they had just been received, and returns once the maintenance
    // queue has dealt with them. A test can look at purged or packaged files right afterwards.
    void give(FLAnalyticsController& controller, pf::Dictionary settings) {
        controller.setSettings(FLSettings("", std::move(settings), "127.0.0.1", defaults_));
        settle(controller);
    }

    // The maintenance queue's work so far has run, with the runs it started.
    static void settle(FLAnalyticsController& controller) {
        // An empty synchronous block returns once the work queued ahead of it is done. That work
        // may queue more behind the block, so one pass is not enough; the later passes wait for
        // these follow-ups.
        for (int i = 0; i < 3; ++i) controller.maintenanceQueue()->sync([] {});
    }

    // The new fragment's preparation waits for every priority queue.
    static void openFragment(FLAnalyticsController& controller) {
        // The promise is shared with the callback because the callback may still come after the
        // wait below has given up and this function has returned. A failing ASSERT here leaves
        // only this helper; the test body goes on.
        auto done = std::make_shared<std::promise<void>>();
        controller.openNewSessionFragment([done](std::optional<pf::Error>) { done->set_value(); });
        ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }

    // Runs one full maintenance pass and waits for its completion, uploads and their retries
    // included. The limit is longer than openFragment's because a pass also opens a fragment and
    // may go over the network.
    static void maintain(FLAnalyticsController& controller) {
        auto done = std::make_shared<std::promise<void>>();
        controller.maintainSessionFragments([done] { done->set_value(); });
        ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }

    std::string root() const { return home_.path() + "/analytics"; }
    std::string active() const { return root() + "/v1/ACTIVE"; }
    std::string packaged() const { return root() + "/v1/PACKAGED"; }
    // Session directories are named timestamp, underscore, identifier, for example 5_PLAIN. The
    // tests rebuild that name here to tell one session's fragments from another's.
    std::string sessionDirectory(const FLAnalyticsController& c) const {
        return active() + "/" + std::to_string(c.sessionTimestamp()) + "_" + c.sessionIdentifier();
    }
    // The one fragment directory of the session that holds a log file of `name`.
    std::vector<std::string> logsNamed(const std::string& state, const std::string& name) const {
        // Returns full paths, in sorted order, for every match in any session and fragment below
        // `state`. Callers that expect a single file assert the size themselves.
        std::vector<std::string> found;
        for (const auto& file : filesIn(state)) {
            if (fs::path(file).filename() == name) found.push_back(state + "/" + file);
        }
        return found;
    }

    pf::test::TempHome home_;
    faultline::FLUserDefaults defaults_;
};

TEST_F(FLAnalyticsControllerTest, FirstEventOfAPriorityOpensItsFileWithTheMetadataLine) {
    auto controller = start();
    ASSERT_TRUE(controller);
    controller->logAppLaunched();
    // Priority 3 has no log file: the event has to vanish without creating one, which the count of
    // a single file below confirms.
    controller->logEvent(FLEventLogEvent(3, 1, "ignored"));
    controller->logAppLaunched();

    const auto logs = logsNamed(active(), "1.log");
    ASSERT_EQ(logs.size(), 1u) << ::testing::PrintToString(filesIn(active()));
    // The layout is ACTIVE/session/fragment/1.log, so two steps up from the log is the session
    // directory.
    EXPECT_EQ(fs::path(logs[0]).parent_path().parent_path().string(), sessionDirectory(*controller));
    EXPECT_EQ(filesIn(active()).size(), 1u) << "no file for priority 3";
    const auto written = lines(readText(logs[0]));
    // Three lines are the metadata line, written when the file is opened, and the two launches;
    // the ignored event adds none.
    ASSERT_EQ(written.size(), 3u);
    // The fragment opened at the start carries the session's own timestamp, so the metadata line
    // can be checked against it.
    const std::string fragmentTimestamp = std::to_string(controller->sessionTimestamp());
    // rfind with position 0 looks only at the start of the string, which makes it a prefix test.
    EXPECT_EQ(written[0].rfind(fragmentTimestamp + "\tmetadata\t", 0), 0u) << written[0];
    // The metadata line has other fields ahead of its JSON, so parsing starts at the first brace.
    const pf::Value metadata = pf::Json::parse(written[0].substr(written[0].find('{'))).value();
    EXPECT_EQ(metadata["instance_id"], pf::Value("BUILD"));
    EXPECT_EQ(metadata["bundle_id"], pf::Value("com.example.app"));
    EXPECT_NE(written[1].find("\tapp_launched\t"), std::string::npos) << written[1];
    EXPECT_NE(written[2].find("\tapp_launched\t"), std::string::npos) << written[2];
}

// Two copies of the app on one store: the second's maintenance would take the first's open
// fragment for a closed one and package it away while it is still written.
TEST_F(FLAnalyticsControllerTest, ASecondCopyOnTheSameStoreLeavesTheFirstsFilesAlone) {
    auto first = start("FIRST");
    ASSERT_TRUE(first);
    first->logAppLaunched();
    const auto logs = logsNamed(active(), "1.log");
    ASSERT_EQ(logs.size(), 1u);

    auto second = start("SECOND", {}, true);
    EXPECT_FALSE(second) << "the store is the first copy's";
    // Entered only when the expectation above has already failed. It then does the harm a second
    // copy could do, so that the checks on the first copy's file show the consequence too.
    if (second) {
        give(*second, analyticsSettings(true));
        maintain(*second);
    }
    first->logAppLaunched();
    settle(*first);
    ASSERT_TRUE(fs::exists(logs[0])) << ::testing::PrintToString(filesIn(active()));
    // The metadata line and both launches are in the one file, so the second launch went to the
    // same fragment as the first.
    EXPECT_EQ(lines(readText(logs[0])).size(), 3u);

    // Both handles are let go, as start() for the third copy waits for the lock and would wait in
    // vain while the first copy lived.
    second.reset();
    first.reset();
    EXPECT_TRUE(start("THIRD")) << "the store is free once the first copy is gone";
}

// Packaging starts when a file grows beyond the limit, not when it reaches it. With a file of 300
// bytes and a line of 40, the limits tried are 340 and 339. The file ends at 340 both times, so
// the first round packages nothing and the second packages one file.
TEST_F(FLAnalyticsControllerTest, SizeThresholdStartsARunOnlyWhenExceeded) {
    for (const int overshoot : {0, 1}) {
        auto controller = start();
        ASSERT_TRUE(controller);
        controller->logAppLaunched();
        const auto logs = logsNamed(active(), "1.log");
        ASSERT_EQ(logs.size(), 1u);
        const std::uint64_t before = fs::file_size(logs[0]);
        // lines() strips the newline, and the file's size includes it, hence the extra one.
        const std::uint64_t line = lines(readText(logs[0])).back().size() + 1;
        // The second launch line is as long as the first: it brings the file to before + line.
        give(*controller, analyticsSettings(true, {{"max_byte_size_per_file",
                                                    static_cast<std::int64_t>(before + line - overshoot)}}));
        controller->logAppLaunched();
        settle(*controller);
        EXPECT_EQ(logsNamed(packaged(), "1.log.zip").size(), static_cast<std::size_t>(overshoot))
            << "file at threshold + " << overshoot;
        // Clears the store so that the next round counts only its own archives.
        fs::remove_all(root());
    }
}

TEST_F(FLAnalyticsControllerTest, HighPriorityEventBeforeSettingsRunsMaintenanceWhenTheyCome) {
    auto controller = start();
    ASSERT_TRUE(controller);
    // Becoming active is logged at the highest priority, in 0.log, and such an event asks for a
    // maintenance run at once.
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidBecomeActiveNotification);
    settle(*controller);
    ASSERT_EQ(logsNamed(active(), "0.log").size(), 1u);
    EXPECT_TRUE(logsNamed(packaged(), "0.log.zip").empty()) << "no run before the settings";

    // The request made before the settings is remembered: no further event is logged here, yet the
    // settings alone bring on the run that packages 0.log.
    give(*controller, analyticsSettings(true));
    EXPECT_EQ(logsNamed(packaged(), "0.log.zip").size(), 1u);
    EXPECT_TRUE(logsNamed(active(), "0.log").empty());
}

// The purge keeps the lock file this copy holds: without it a second copy would take the store.
TEST_F(FLAnalyticsControllerTest, AnalyticsSwitchedOffPurgesAndDropsEventsUntilANewFragment) {
    auto controller = start();
    ASSERT_TRUE(controller);
    controller->logAppLaunched();
    // Switching collection off removes the whole v1 tree, the open fragment included, and leaves
    // nothing but the lock file.
    give(*controller, analyticsSettings(false));
    EXPECT_EQ(filesIn(root()), std::vector<std::string>{".lock"});
    EXPECT_FALSE(fs::exists(root() + "/v1"));
    EXPECT_FALSE(start("SECOND", {}, true)) << "the store is still the first copy's";
    controller->logAppLaunched();
    EXPECT_EQ(filesIn(root()), std::vector<std::string>{".lock"});

    // Switching collection back on does not open a fragment by itself, so the launch logged next
    // is dropped. The maintenance run opens one, and only the launch after it is kept.
    give(*controller, analyticsSettings(true));
    controller->logAppLaunched();
    EXPECT_TRUE(logsNamed(active(), "1.log").empty()) << "no fragment is open yet";
    maintain(*controller);
    controller->logAppLaunched();
    ASSERT_EQ(logsNamed(active(), "1.log").size(), 1u);
    // The metadata line and the last launch: neither the event logged while collection was off nor
    // the one logged before the new fragment has turned up late.
    EXPECT_EQ(lines(readText(logsNamed(active(), "1.log")[0])).size(), 2u);
}

// The first launch only leaves its session in the shared defaults. The second reads it from there
// and files the crash in a new fragment under the first session's directory, not under its own.
TEST_F(FLAnalyticsControllerTest, PreviousRunsCrashIsAFragmentOfThePreviousSession) {
    auto first = start("FIRST");
    ASSERT_TRUE(first);
    const std::string firstSession = sessionDirectory(*first);
    const std::uint64_t firstTimestamp = first->sessionTimestamp();
    first.reset();

    auto second = start("SECOND");
    ASSERT_TRUE(second);
    // The crash date's fraction is dropped before the conversion to milliseconds: 1700000000.75
    // becomes 1700000000000, not 1700000000750. The fragment's name and both of its lines carry
    // that number.
    second->logPreviousSessionCrashedOnDate(pf::Date::fromUnixTime(1700000000.75));
    settle(*second);
    std::vector<std::string> crashLogs;
    // The second session may have logs in ACTIVE too, so only those whose session directory is the
    // first one's are counted.
    for (const auto& log : logsNamed(active(), "1.log")) {
        if (fs::path(log).parent_path().parent_path() == firstSession) crashLogs.push_back(log);
    }
    ASSERT_EQ(crashLogs.size(), 1u) << ::testing::PrintToString(filesIn(active()));
    EXPECT_EQ(fs::path(crashLogs[0]).parent_path().filename().string().rfind("1700000000000_", 0), 0u);
    const auto written = lines(readText(crashLogs[0]));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].rfind("1700000000000\tmetadata\t", 0), 0u) << written[0];
    // The metadata is what the first launch stored. Its session_id is CONTEXT-SESSION, although
    // the directory is named after FIRST: the two identifiers are separate.
    EXPECT_EQ(pf::Json::parse(written[0].substr(written[0].find('{'))).value()["session_id"], pf::Value("CONTEXT-SESSION"));
    EXPECT_EQ(written[1].rfind("1700000000000\tapp_crashed\t", 0), 0u) << written[1];
    EXPECT_NE(firstTimestamp, 0u);
}

// The session a later launch files this run's crash under is saved while the start goes on,
// even when another copy of the app holds the store's file a while; once waited for, it is on
// disk for the next launch.
TEST_F(FLAnalyticsControllerTest, StartGoesOnWhileTheSessionIsSavedAndTheWaitEndsWithItOnDisk) {
    using namespace std::chrono_literals;
    static_cast<void>(defaults_.dictionaryRepresentation());  // loaded: a load would wait for the file too
    fs::create_directories(home_.path() + "/defaults");
    // Held in an optional so that the lock can be released in mid-test by reset() instead of at
    // the end of the scope.
    std::optional<pf::FileLock> otherCopy(std::in_place, home_.path() + "/defaults/FLUserDefaults.lock");
    ASSERT_TRUE(otherCopy->locked());
    // Run on another thread so that a start stuck on the lock shows up as a timeout. The future's
    // destructor waits for that thread, which is why the lock is released below before the
    // assertion can leave the test.
    auto started = std::async(std::launch::async, [&] { return start("HELD"); });
    const bool wentOn = started.wait_for(30s) == std::future_status::ready;
    if (!wentOn) otherCopy.reset();  // lets the start end
    ASSERT_TRUE(wentOn) << "the start waited for the store's file";
    auto controller = started.get();
    ASSERT_TRUE(controller);
    // Logging has to work while the session is still unsaved, so the event is checked on disk
    // before the lock is let go.
    controller->logAppLaunched();
    EXPECT_EQ(logsNamed(active(), "1.log").size(), 1u);

    otherCopy.reset();
    EXPECT_TRUE(controller->waitUntilSessionSaved());
    // A second defaults object on the same directory has to load from disk. Asking defaults_ would
    // not tell a saved value from one held only in memory.
    faultline::FLUserDefaults nextLaunch(home_.path() + "/defaults", pf::UserDefaults::standardUserDefaults());
    EXPECT_EQ(nextLaunch.objectForKey(FLAnalyticsController::kLastSessionIdentifierKey), pf::Value("HELD"));
    // The timestamp is stored as a signed 64-bit number, so the expected value is converted to
    // that type before comparing.
    EXPECT_EQ(nextLaunch.objectForKey(FLAnalyticsController::kLastSessionTimestampKey),
              pf::Value(static_cast<std::int64_t>(controller->sessionTimestamp())));
    EXPECT_TRUE(nextLaunch.objectForKey(FLAnalyticsController::kLastSessionMetadataKey).asData());
}

// Records of several runs can be converted at one start: each names its session, and only
// the previous run's crash is filed under the previous session.
TEST_F(FLAnalyticsControllerTest, OnlyThePreviousSessionsRecordIsFiledUnderIt) {
    auto first = start("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    ASSERT_TRUE(first);
    const std::string firstSession = sessionDirectory(*first);
    first.reset();
    auto second = start("SECOND");
    ASSERT_TRUE(second);
    // The record names its session in lower case without dashes, while the launch used upper case
    // with dashes. The first case therefore matches only if the comparison ignores both
    // differences; the second is a different identifier altogether.
    const struct {
        double crashed;
        const char* recordSession;
        bool filed;
    } cases[] = {
        {1700000001, "6f9619ff8b86d011b42d00c04fc964ff", true},
        {1700000002, "0123456789abcdef0123456789abcdef", false},
    };
    for (const auto& c : cases) {
        second->logPreviousSessionCrashedOnDate(pf::Date::fromUnixTime(c.crashed), std::string(c.recordSession));
    }
    settle(*second);
    for (const auto& c : cases) {
        // Rebuilds the start of the crash fragment's name: 1700000001 seconds gives
        // "1700000001000_". As each case has a different second, its fragment can be told from the
        // other's.
        const std::string prefix = std::to_string(static_cast<std::uint64_t>(c.crashed) * 1000) + "_";
        bool found = false;
        for (const auto& log : logsNamed(active(), "1.log")) {
            found = found || (fs::path(log).parent_path().parent_path() == firstSession &&
                              fs::path(log).parent_path().filename().string().rfind(prefix, 0) == 0);
        }
        EXPECT_EQ(found, c.filed) << c.recordSession << " " << ::testing::PrintToString(filesIn(active()));
    }
}

// A record may carry any date: one before 1970, or past what a 64-bit count of milliseconds
// holds, logs no crash.
TEST_F(FLAnalyticsControllerTest, PreviousRunsCrashOutOfTheTimestampsRangeIsNotLogged) {
    // This launch exists only to leave a previous session behind. Without one, no crash could be
    // filed and the test would pass for the wrong reason.
    start("FIRST").reset();
    auto second = start("SECOND");
    ASSERT_TRUE(second);
    settle(*second);
    // Taken after settling, so that files from the second launch itself are already part of the
    // list and only a crash fragment could change it.
    const auto before = filesIn(active());
    // The second value is the close one: 18446744073709552 seconds are 18446744073709552000
    // milliseconds, just over the 64-bit maximum of 18446744073709551615. The first and third are
    // far beyond it, and -1 lies before 1970.
    for (const double seconds : {18446744073709551615.0, 18446744073709552.0, 1e17, -1.0}) {
        second->logPreviousSessionCrashedOnDate(pf::Date::fromUnixTime(seconds));
    }
    settle(*second);
    EXPECT_EQ(filesIn(active()), before);
}

// The previous session's identifier names its directory and comes from the stored defaults,
// which may be damaged: one holding a slash would put the crash fragment outside the store.
TEST_F(FLAnalyticsControllerTest, PreviousSessionNamedByNoPlainNameLogsNoCrash) {
    // From ACTIVE, "5_x/../../../../escaped" goes back to ACTIVE, then up through v1 and analytics
    // to the home directory, ending at home/escaped. The last case stays inside the store but
    // would nest a directory. PLAIN shows that the planted values do lead to a fragment when the
    // name is acceptable.
    const struct {
        const char* identifier;
        bool logged;
    } cases[] = {
        {"PLAIN", true},
        {"x/../../../../escaped", false},
        {"inner/name", false},
    };
    for (const auto& c : cases) {
        // Planted anew in each round, because every start saves its own session over these keys.
        // It has to happen before start(), which is when the previous session is read.
        defaults_.setObject(std::string(c.identifier), FLAnalyticsController::kLastSessionIdentifierKey);
        defaults_.setObject(std::int64_t{5}, FLAnalyticsController::kLastSessionTimestampKey);
        defaults_.setObject(pf::Data{'{', '}'}, FLAnalyticsController::kLastSessionMetadataKey);
        auto controller = start();
        ASSERT_TRUE(controller) << c.identifier;
        controller->logPreviousSessionCrashedOnDate(pf::Date::fromUnixTime(1700000000));
        settle(*controller);
        EXPECT_FALSE(fs::exists(home_.path() + "/escaped")) << c.identifier;
        // "inner/name" would make 5_inner the outer of two nested directories, so looking for that
        // one is enough.
        EXPECT_FALSE(fs::exists(active() + "/5_inner")) << c.identifier;
        EXPECT_EQ(fs::exists(active() + "/5_PLAIN"), c.logged) << c.identifier;
        // The controller has to be gone before its store is deleted, so that the next round starts
        // on an empty one.
        controller.reset();
        fs::remove_all(root());
        fs::remove_all(home_.path() + "/escaped");
    }
}

// Two decisions are kept apart: whether appearances are tracked at all is fixed at launch from the
// stored setting, while whether a tracked appearance is logged depends on the settings now in
// force.
TEST_F(FLAnalyticsControllerTest, ViewControllerTrackingStartsFromTheSavedSettingLoggingFollowsTheCurrentOne) {
    auto& tracking = faultline::FLAnalyticsViewControllerTrackingController::sharedInstance();
    // The tracking controller is shared by the whole process, so an earlier test could have left
    // it running. The end of this test puts it back for the same reason.
    tracking.stopTracking();
    auto first = start("FIRST");
    ASSERT_TRUE(first);
    EXPECT_FALSE(tracking.isTracking());
    give(*first, analyticsSettings(true, {{"track_view_controllers", true}}));
    EXPECT_FALSE(tracking.isTracking()) << "the setting counts from the next launch";
    first.reset();

    auto controller = start("SECOND");
    ASSERT_TRUE(controller);
    EXPECT_TRUE(tracking.isTracking());
    give(*controller, analyticsSettings(true, {{"track_view_controllers", true}}));
    // The list matches whole class names: "Screen" is left out, while "InnerScreen", which
    // contains it, is still logged.
    tracking.addBlackListViewControllerClass("Screen");
    for (const auto& name : {"Screen", "InnerScreen"}) {
        appearance(true, name, "Say \"hi\"");
        appearance(false, name, "");
    }
    // Tracking goes on, but the setting now says not to log, so the appearance posted next must
    // not reach the file.
    give(*controller, analyticsSettings(true, {{"track_view_controllers", false}}));
    appearance(true, "InnerScreen", "");
    // Low-priority events are written later on their own queue. Opening a fragment waits for the
    // priority queues, so 2.log is complete when it is read below.
    openFragment(*controller);
    tracking.removeBlackListViewControllerClass("Screen");
    tracking.stopTracking();

    std::vector<std::string> events;
    for (const auto& log : logsNamed(active(), "2.log")) {
        for (const auto& line : lines(readText(log))) {
            // Each log file opens with a metadata line, which has none of the payload fields read
            // below.
            if (line.find("\tmetadata\t") != std::string::npos) continue;
            // The key lies between the first and second tab. With tabs at positions 2 and 27 it
            // starts at 3 and is 27 - 2 - 1 = 24 characters long, the length of
            // view_controller_appeared.
            const std::string key = line.substr(line.find('\t') + 1, line.find('\t', line.find('\t') + 1) - line.find('\t') - 1);
            const pf::Value payload = pf::Json::parse(line.substr(line.find('{'))).value();
            events.push_back(key + " " + *payload["view_controller_class"].asString() + " " +
                             *payload["view_controller_title"].asString());
        }
    }
    // The quotes in the title come back unharmed, so they were escaped when the payload was
    // written as JSON.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "view_controller_appeared InnerScreen Say \"hi\"",
                          "view_controller_disappeared InnerScreen ",
                      }));
}

TEST_F(FLAnalyticsControllerTest, FirstMaintenanceComesWhenTheIntervalSinceTheLastRunIsOver) {
    const pf::Date now = pf::Date::fromUnixTime(1700000000);
    // The delay is what is left of the 600 seconds: a run 200 seconds ago leaves 400, and one 600
    // or 900 seconds ago leaves nothing. A last run dated in the future would give more than 600,
    // so the delay is held to one interval; otherwise a clock set back could put off maintenance
    // for a day.
    const struct {
        double sinceLastRun;
        double delay;
    } cases[] = {{200, 400}, {900, 0}, {600, 0}, {0, 600}, {-86400, 600}};  // last: a day ahead
    for (const auto& c : cases) {
        EXPECT_EQ(FLAnalyticsController::initialMaintenanceDelay(600, pf::Date::fromUnixTime(1700000000 - c.sinceLastRun), now),
                  c.delay)
            << c.sinceLastRun;
    }
}

TEST_F(FLAnalyticsControllerTest, TimerRunsMaintenanceOnceTheIntervalSinceTheStoredRunIsOver) {
    // Stands in for the passing of time: timers fire when advance() is called, so the test needs
    // no real waiting. It is set up before the controller makes its timers.
    pf::ManualClock clock;
    defaults_.setObject(pf::Date::fromUnixTime(pf::Clock::timeIntervalSince1970() - 200),
                        FLAnalyticsController::kLastMaintenanceDateKey);
    auto controller = start();
    ASSERT_TRUE(controller);
    controller->logAppLaunched();
    give(*controller, analyticsSettings(true, {{"flush_interval_secs", 600}}));
    // The stored run was 200 seconds ago, so the first is due at 400: nothing at 399, one archive
    // at 400. The next is due a full interval later, at 1000: still one archive at 999, two at
    // 1000. The launch logged in the third step gives the second run something to package.
    const struct {
        bool logFirst;
        pf::TimeInterval advance;
        std::size_t packaged;
    } steps[] = {{false, 399, 0}, {false, 1, 1}, {true, 599, 1}, {false, 1, 2}};
    for (const auto& step : steps) {
        if (step.logFirst) controller->logAppLaunched();
        clock.advance(step.advance);
        settle(*controller);
        EXPECT_EQ(logsNamed(packaged(), "1.log.zip").size(), step.packaged) << "after " << step.advance;
    }
}

// Two rounds close two medium and two low-priority logs, four files against a limit of one. The
// low-priority ones go first, then one of the two medium ones. No URL is set, so the limit is
// shown to hold without any upload.
TEST_F(FLAnalyticsControllerTest, PruningHoldsTheClosedFilesToTheLimitWithoutAnURL) {
    auto controller = start();
    ASSERT_TRUE(controller);
    give(*controller, analyticsSettings(true, {{"max_pending_send_file_count", 1}}));
    for (int i = 0; i < 2; ++i) {
        controller->logAppLaunched();
        controller->logEvent(FLEventLogEvent(FLEventLogEvent::kLow, 5, "low"));
        maintain(*controller);
    }
    EXPECT_EQ(logsNamed(packaged(), "2.log.zip").size(), 0u);
    EXPECT_EQ(logsNamed(packaged(), "1.log.zip").size(), 1u) << ::testing::PrintToString(filesIn(packaged()));
}

// A priority queue that stays in a write past the fragment change's wait still writes to the
// old fragment afterwards: the run must not package it away under the queue. Here the
// low-priority queue's log is a pipe that is full, and its next event, queued behind, goes
// to a new 2.log in the old fragment once the pipe fails.
TEST_F(FLAnalyticsControllerTest, FragmentOfAQueueStalledPastTheChangeIsNotPackagedUnderIt) {
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    // Writing to a pipe that has lost its reader raises SIGPIPE, which by default ends the
    // process. Ignored, it turns into a failed write, which is what the stalled queue is meant to
    // see.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    // Puts the former handling back on every way out. Being declared ahead of the controller and
    // the reader, it is destroyed after both, so a write that fails during their clean-up is still
    // covered.
    struct RestorePipeSignal {
        struct sigaction action;
        ~RestorePipeSignal() { ::sigaction(SIGPIPE, &action, nullptr); }
    } restore{previous};

    auto controller = start();
    ASSERT_TRUE(controller);
    give(*controller, analyticsSettings(true));
    // Logged only to learn where the open fragment is: its 1.log lies directly in the fragment's
    // directory.
    controller->logAppLaunched();
    const auto logs = logsNamed(active(), "1.log");
    ASSERT_EQ(logs.size(), 1u);
    const fs::path fragment = fs::path(logs[0]).parent_path();

    const std::string fifo = home_.path() + "/stall";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader never reads; it only keeps the pipe open. It must come before the filler, since a
    // non-blocking open for writing fails on a pipe that nobody has open for reading.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Closed on every way out: the stalled queue's write then fails and it goes on.
    struct CloseReader {
        int fd;
        void close() {
            // The exchange leaves -1 behind, so the destructor does nothing after an explicit
            // close() and cannot close a descriptor number that has since been reused.
            if (fd >= 0) ::close(std::exchange(fd, -1));
        }
        ~CloseReader() { close(); }
    } release{reader};
    // Device and inode identify the pipe under any name, which is needed once it is also linked as
    // 2.log.
    struct stat pipeFile {};
    ASSERT_EQ(::stat(fifo.c_str(), &pipeFile), 0);
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::vector<char> block(4096, 'x');
    // The filler does not block, so the loop ends with a failed write once the pipe is full. The
    // queue's own write then has no room to go to and waits.
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    // A hard link gives the same pipe the name of the low-priority log inside the open fragment,
    // so the queue opens it as if it were its own file. Both names are under the temporary home,
    // as a hard link cannot cross file systems.
    ASSERT_EQ(::link(fifo.c_str(), (fragment / "2.log").c_str()), 0);

    controller->logEvent(FLEventLogEvent(FLEventLogEvent::kLow, 1, "stalled"));
    // Looks through this process's open descriptors for one on the pipe other than the test's
    // reader. The filler is closed by now, so a match is the queue's, and it has opened the pipe
    // as its log.
    const auto queueHoldsThePipe = [&] {
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            struct stat held {};
            if (it->path().filename() != std::to_string(reader) && ::stat(it->path().c_str(), &held) == 0 &&
                held.st_ino == pipeFile.st_ino && held.st_dev == pipeFile.st_dev) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(pf::test::pumpUntil(queueHoldsThePipe));
    // Takes away only the name; the queue keeps its open descriptor and stays stuck. The event
    // queued next finds no 2.log and creates an ordinary file there.
    fs::remove(fragment / "2.log");
    controller->logEvent(FLEventLogEvent(FLEventLogEvent::kLow, 2, "queued"));

    // Capturing starts before the run, as the message about the failed fragment change is the
    // proof that the queue really was stalled past the wait.
    pf::test::LogCapture log;
    maintain(*controller);
    EXPECT_TRUE(log.contains("Unable to open new session fragment")) << "the queue did not stall";
    // With its last reader gone the pipe fails the waiting write, and the queue moves on to the
    // second event. Opening a fragment afterwards waits until that event is written.
    release.close();
    openFragment(*controller);

    std::vector<std::string> queued;
    for (const auto& written : logsNamed(active(), "2.log")) {
        for (const auto& line : lines(readText(written))) {
            if (line.rfind("2\tqueued", 0) == 0) queued.push_back(written);
        }
    }
    // The event is there exactly once, and in the old fragment's directory under ACTIVE. Had the
    // run packaged that fragment, the file would be missing here or lie elsewhere.
    EXPECT_EQ(queued, std::vector<std::string>{(fragment / "2.log").string()})
        << ::testing::PrintToString(filesIn(root()));
}

// ---- A normal exit: low-priority events are queued when logEvent() returns, and the dispatch
// pools drop the work still queued as they stop.

constexpr const char* kExitHomeVariable = "FL_ANALYTICS_EXIT_HOME";
// With payloads of 16384 bytes these events come to about 32 MB, far more than can be written in
// the time it takes to queue them.
constexpr int kLoggedBeforeExit = 2000;
constexpr std::size_t kPayloadBytes = 16384;
constexpr int kLoggedOnceStopped = 3;

// Neither this pointer nor the controller behind it is ever deleted, so both can still be used by
// exit handlers after static objects are destroyed.
std::shared_ptr<FLAnalyticsController>* exitingController = nullptr;

// Work posted once the pools stopped is dropped at once.
bool poolsStopped() {
    // A dropped block takes its copy of the pointer with it, leaving a use count of 1 and the flag
    // unset. If the block is still queued the count is 2, and if it ran the flag is set; either
    // way the pools are still working.
    auto posted = std::make_shared<std::atomic<bool>>(false);
    pf::DispatchQueue::getGlobalQueue()->async([posted] { *posted = true; });
    return posted.use_count() == 1 && !*posted;
}

// Registered before anything starts the pools, so it runs after they stopped: an event logged
// there (a static's destructor, another thread) is taken too.
void logOnceThePoolsStopped() {
    // Exit code 3 tells the parent that the handler ran too early, when the test would prove
    // nothing. _Exit leaves at once, without running the remaining handlers.
    if (!poolsStopped()) {
        std::fputs("the pools still ran\n", stderr);
        std::_Exit(3);
    }
    for (int i = 0; i < kLoggedOnceStopped; ++i) {
        (*exitingController)->logEvent(FLEventLogEvent(FLEventLogEvent::kLow, static_cast<std::uint64_t>(i), "once_stopped"));
    }
}

// Once the pools stopped, as above: the previous run's crash, read from its record at the start.
void fileACrashOnceThePoolsStopped() {
    if (!poolsStopped()) {
        std::fputs("the pools still ran\n", stderr);
        std::_Exit(3);
    }
    (*exitingController)->logPreviousSessionCrashedOnDate(pf::Date::fromUnixTime(1700000000), std::nullopt);
}

// The launch of the child's bodies, in the parent's home, its store read there.
void startExiting(const char* home, void (*onceThePoolsStopped)()) {
    // Registered before anything starts the pools, so it runs after they stopped.
    std::atexit(onceThePoolsStopped);
    // Left allocated on purpose: the controller keeps this pointer and is still used in the exit
    // handler.
    auto* defaults = new faultline::FLUserDefaults(std::string(home) + "/defaults", pf::UserDefaults::standardUserDefaults());
    FLAnalyticsControllerConfig config;
    config.analyticsRootDirectory = std::string(home) + "/analytics";
    config.sessionIdentifier = "EXITING";
    config.context = readyContext();
    config.instanceIdentifier = "BUILD";
    config.defaults = defaults;
    exitingController = new std::shared_ptr<FLAnalyticsController>(FLAnalyticsController::start(std::move(config)));
    // Code 4 stands for a launch that was refused, for instance because the store's lock is still
    // held by the parent.
    if (!*exitingController) std::_Exit(4);
}

// Does its work only as a child with the variable set; in an ordinary run of the test binary it is
// skipped.
TEST(FLAnalyticsExitChildProcess, FileACrashAndExit) {
    const char* home = std::getenv(kExitHomeVariable);
    if (home == nullptr) GTEST_SKIP();
    startExiting(home, fileACrashOnceThePoolsStopped);
    // exit() runs the registered handlers and static destructors, the very phase under test. The
    // process ends here, so the parent judges by the exit code and the files.
    std::exit(0);
}

TEST(FLAnalyticsExitChildProcess, LogAndExit) {
    const char* home = std::getenv(kExitHomeVariable);
    if (home == nullptr) GTEST_SKIP();
    startExiting(home, logOnceThePoolsStopped);
    // Each line longer to write than to queue: the queue is still behind when the exit comes.
    const FLEventLogEvent event(FLEventLogEvent::kLow, 0, "before_exit", pf::Data(kPayloadBytes, 'p'));
    // Queued without any pause or wait, so most of the lines can only be written while the process
    // is exiting.
    for (int i = 0; i < kLoggedBeforeExit; ++i) (*exitingController)->logEvent(event);
    std::exit(0);
}

TEST_F(FLAnalyticsControllerTest, LowPriorityEventsLoggedBeforeANormalExitReachTheFile) {
    // Set in this process for the child to inherit; the variable is restored when the test ends.
    pf::test::ScopedEnv home(kExitHomeVariable, home_.path().c_str());
    pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=FLAnalyticsExitChildProcess.LogAndExit"},
                                 pf::test::ChildProcess::Output::Discard, pf::test::ChildProcess::Output::Capture);
    // Read to the end before waiting for the exit: a child blocked on a full error pipe would
    // never finish. The text explains a failing exit code.
    const std::string said = child.readToEnd(pf::test::ChildProcess::Stream::Err, std::chrono::seconds(60)).value_or("");
    ASSERT_EQ(child.waitForExit(std::chrono::seconds(60)), 0) << said;

    const auto logs = logsNamed(active(), "2.log");
    ASSERT_EQ(logs.size(), 1u) << ::testing::PrintToString(filesIn(active()));
    const auto written = lines(readText(logs[0]));
    std::vector<std::string> expected;
    // A line with a payload has four fields: timestamp, key, payload length, payload. One without
    // a payload, such as "0\tonce_stopped", ends after the key.
    const std::string payload = "0\tbefore_exit\t" + std::to_string(kPayloadBytes) + "\t" + std::string(kPayloadBytes, 'p');
    for (int i = 0; i < kLoggedBeforeExit; ++i) expected.push_back(payload);
    // These were logged after the pools stopped and must still come behind all 2000 earlier
    // events: order is kept, not just presence.
    for (int i = 0; i < kLoggedOnceStopped; ++i) expected.push_back(std::to_string(i) + "\tonce_stopped");
    ASSERT_FALSE(written.empty());
    // The first tab being the one in front of "metadata" means that only the timestamp precedes
    // it.
    EXPECT_EQ(written[0].find("\tmetadata\t"), written[0].find('\t')) << written[0];
    const std::vector<std::string> events(written.begin() + 1, written.end());
    EXPECT_EQ(events.size(), expected.size());
    // Compared as one boolean, since printing the vectors on a failure would put out megabytes of
    // payload. The position of the first difference is given instead.
    EXPECT_TRUE(events == expected) << "first difference at line "
                                    << std::mismatch(events.begin(), events.end(), expected.begin(), expected.end()).first - events.begin();
}

// The previous run's crash, queued for the maintenance queue as the process exits: its record is
// converted by then and tells of it no more, so dropped, it would never be logged.
TEST_F(FLAnalyticsControllerTest, PreviousRunsCrashLoggedAsTheProcessExitsReachesItsFragment) {
    auto first = start("FIRST");
    ASSERT_TRUE(first);
    // The child loads the previous session from disk in another process, so it must have been
    // saved before the child starts.
    ASSERT_TRUE(first->waitUntilSessionSaved());
    const std::string firstSession = sessionDirectory(*first);
    first.reset();
    // The parent has to give up the store first: a child that found it locked would get no
    // controller and leave with code 4.
    ASSERT_TRUE(pf::test::waitUntilUnlocked(root() + "/.lock"));

    pf::test::ScopedEnv home(kExitHomeVariable, home_.path().c_str());
    pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=FLAnalyticsExitChildProcess.FileACrashAndExit"},
                                 pf::test::ChildProcess::Output::Discard, pf::test::ChildProcess::Output::Capture);
    const std::string said = child.readToEnd(pf::test::ChildProcess::Stream::Err, std::chrono::seconds(60)).value_or("");
    ASSERT_EQ(child.waitForExit(std::chrono::seconds(60)), 0) << said;

    std::vector<std::string> crashes;
    for (const auto& log : logsNamed(active(), "1.log")) {
        // The child's own session may hold a 1.log as well; only the crash filed under the first
        // launch's session counts.
        if (fs::path(log).parent_path().parent_path() != firstSession) continue;
        for (const auto& line : lines(readText(log))) {
            if (line.rfind("1700000000000\tapp_crashed\t", 0) == 0) crashes.push_back(line);
        }
    }
    EXPECT_EQ(crashes.size(), 1u) << ::testing::PrintToString(filesIn(active()));
}

// Adds a local report server and an HTTP client that accepts its certificate, so that packaged
// logs go through the real upload path.
class FLAnalyticsTransmissionTest : public FLAnalyticsControllerTest {
protected:
    void SetUp() override { http_.setTrustAnchorFile(server_.caFile()); }

    std::shared_ptr<FLEventLogUploader> uploader() {
        return std::make_shared<FLEventLogUploader>(faultline::FLWebClient::create(server_.url("/"), http_), "API-KEY");
    }
    faultline::FLEventLogSubmitter submitter() {
        // The closure owns the uploader, which therefore lives as long as the controller's
        // configuration holds the submitter.
        return [uploader = uploader()](auto paths, auto url, auto intervals, auto queue, auto completion) {
            uploader->submitEventLogFiles(std::move(paths), std::move(url), std::move(intervals), std::move(queue),
                                          std::move(completion));
        };
    }

    pf::test::ReportServer server_;
    pf::HttpClient http_;
};

TEST_F(FLAnalyticsTransmissionTest, PackagedLogsReachTheServerAsGzipAndLeaveOnlyWhenAccepted) {
    // The route answers its first request with 500 and the next with 202, so success takes exactly
    // one retry.
    server_.route("/analytics", {{{"status", 500}}, {{"status", 202}}}, "POST");
    server_.route("/rejected", {{{"status", 422}}}, "POST");
    auto controller = start("SESSION", submitter());
    ASSERT_TRUE(controller);
    // An incompressible payload well past one deflate buffer.
    std::mt19937 random(7);
    pf::Data noise(3 * 5120 + 17);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    controller->logEvent(FLEventLogEvent(FLEventLogEvent::kMedium, 9, "noise", noise));
    const auto logs = logsNamed(active(), "1.log");
    ASSERT_EQ(logs.size(), 1u);
    // Kept before packaging takes the file away; the upload is compared with it byte for byte
    // below.
    const std::string original = readText(logs[0]);

    give(*controller, analyticsSettings(true, {{"url", server_.url("/rejected")}}));
    maintain(*controller);
    EXPECT_EQ(server_.requests("/rejected").size(), 1u) << "a 4xx answer is not retried";
    const auto kept = logsNamed(packaged(), "1.log.zip");
    ASSERT_EQ(kept.size(), 1u) << "a rejected fragment stays for a later run";

    // The fragment kept after the rejection is the only content to send, so this run shows that it
    // is taken up again.
    give(*controller, analyticsSettings(true, {{"url", server_.url("/analytics")}}));
    maintain(*controller);
    const auto requests = server_.requests("/analytics");
    ASSERT_EQ(requests.size(), 2u) << "one retry after the 500";
    const pf::Value sent(requests[1]);
    EXPECT_EQ(sent["headers"]["x-faultline-api-key"], pf::Value("API-KEY"));
    const pf::Value& part = sent["body"]["parts"].at(0);
    EXPECT_EQ(part["name"], pf::Value("1.log.zip"));
    EXPECT_EQ(part["filename"], pf::Value("1.log.zip"));
    EXPECT_EQ(part["contentType"], pf::Value(FLEventLogUploader::kEventsMimeType));
    EXPECT_EQ(part["gzip"], pf::Value(true));
    // Size and content are those after unpacking, so they equal the log as it stood in ACTIVE.
    EXPECT_EQ(part["inflatedSize"], pf::Value(static_cast<std::int64_t>(original.size())));
    EXPECT_EQ(part["base64"], pf::Value(pf::test::base64(pf::Data(original.begin(), original.end()))));
    // Reading past the end yields an empty value, so this says that the request had a single part.
    EXPECT_EQ(sent["body"]["parts"].at(1), pf::Value());
    EXPECT_TRUE(logsNamed(packaged(), "1.log.zip").empty());
}

TEST_F(FLAnalyticsTransmissionTest, OneTransmissionAtATime) {
    server_.route("/slow", {{{"status", 202}, {"delay", 2}}}, "POST");
    auto controller = start("SESSION", submitter());
    ASSERT_TRUE(controller);
    controller->logAppLaunched();
    give(*controller, analyticsSettings(true, {{"url", server_.url("/slow")}}));
    pf::test::LogCapture log;
    auto first = std::make_shared<std::promise<void>>();
    controller->maintainSessionFragments([first] { first->set_value(); });
    // The second run must begin while the first is sending. The message marks that moment, and the
    // server's delay of two seconds keeps the transmission open.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log.contains("Transmitting packaged session fragments"); }));

    maintain(*controller);
    // The second run does not wait or send again: it logs this error and still calls its
    // completion, or maintain() would have timed out.
    EXPECT_TRUE(log.contains("[Faultline] Unable to transmit packaged session fragments {FLAnalyticsControllerErrorDomain error -1}"))
        << ::testing::PrintToString(log.lines());
    ASSERT_EQ(first->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(server_.requests("/slow").size(), 1u);
    EXPECT_TRUE(logsNamed(packaged(), "1.log.zip").empty());
}

TEST_F(FLAnalyticsTransmissionTest, HalfPackagedFragmentIsNotSent) {
    server_.route("/analytics", {{{"status", 202}}}, "POST");
    // A closed fragment whose second log cannot be read: packaging stops half-way.
    const std::string fragment = active() + "/1_OLD/1_FRAGMENT";
    // Makes a directory where a log file should be, so reading it fails whatever the user's
    // permissions are.
    fs::create_directories(fragment + "/1.log");
    ASSERT_TRUE(pf::FileUtil::writeAtomically(fragment + "/0.log", pf::Data{'1', '\t', 'x', '\n'}));
    auto controller = start("SESSION", submitter());
    ASSERT_TRUE(controller);
    give(*controller, analyticsSettings(true, {{"url", server_.url("/analytics")}}));
    maintain(*controller);
    // The readable 0.log must not go out alone either: a fragment counts as packaged only as a
    // whole.
    EXPECT_TRUE(server_.requests("/analytics").empty());
    EXPECT_TRUE(fs::exists(fragment + "/0.log")) << "the fragment waits under ACTIVE for the next run";
}

// A pipe in place of a closed fragment's log or of a packaged file would hold the maintenance
// queue in its open until something wrote to it, and every run after it; it is passed over,
// the run's clean-up removes it, and the next run sends the fragment's other log.
TEST_F(FLAnalyticsTransmissionTest, APipeInTheStoreDoesNotHoldMaintenance) {
    server_.route("/analytics", {{{"status", 202}}}, "POST");
    const std::string closed = active() + "/1_OLD/1_CLOSED";
    const std::string sent = packaged() + "/1_OLD/0_SENT";
    fs::create_directories(closed);
    fs::create_directories(sent);
    ASSERT_TRUE(pf::FileUtil::writeAtomically(closed + "/0.log", pf::Data{'1', '\t', 'x', '\n'}));
    const std::string pipes[] = {closed + "/1.log", sent + "/2.log.zip"};
    for (const auto& pipe : pipes) ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
    auto controller = start("SESSION", submitter());
    ASSERT_TRUE(controller);
    give(*controller, analyticsSettings(true, {{"url", server_.url("/analytics")}}));

    auto done = std::make_shared<std::promise<void>>();
    controller->maintainSessionFragments([done] { done->set_value(); });
    auto finished = done->get_future();
    const bool passedOver = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Lets a run stuck opening a pipe go on, so that the test ends.
    for (int round = 0; round < 10 && finished.wait_for(std::chrono::seconds(1)) != std::future_status::ready; ++round) {
        for (const auto& pipe : pipes) {
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
    ASSERT_TRUE(passedOver) << "the run waited on a pipe";
    // symlink_status looks at the entry itself and never opens it, so the check cannot hang on a
    // pipe that is still there.
    for (const auto& pipe : pipes) EXPECT_FALSE(fs::exists(fs::symlink_status(pipe))) << pipe;

    maintain(*controller);
    const auto requests = server_.requests("/analytics");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(pf::Value(requests[0])["body"]["parts"].at(0)["name"], pf::Value("0.log.zip"));
    EXPECT_EQ(pf::Value(requests[0])["body"]["parts"].at(1), pf::Value());
    EXPECT_EQ(filesIn(root() + "/v1"), std::vector<std::string>{}) << "the fragment left once sent";
}

TEST_F(FLAnalyticsTransmissionTest, UploaderEndsWithTheRightErrorAfterItsRetries) {
    pf::test::TempHome files;
    const std::string a = files.path() + "/0.log.zip", b = files.path() + "/2.log";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(a, pf::Data{1, 2, 3}));
    ASSERT_TRUE(pf::FileUtil::writeAtomically(b, pf::Data{4}));
    // Past the cap: dropped from the upload and removed, never read into memory.
    const std::string big = files.path() + "/1.log.zip";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(big, pf::Data{}));
    // Extends the file without writing its content, to a single byte over the limit.
    fs::resize_file(big, FLEventLogUploader::kMaxFileBytes + 1);
    const std::string bigToo = files.path() + "/1.log";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(bigToo, pf::Data{}));
    fs::resize_file(bigToo, FLEventLogUploader::kMaxFileBytes + 1);
    server_.route("/fail", {{{"status", 503}}}, "POST");
    server_.route("/gone", {{{"status", 404}}}, "POST");
    server_.route("/ok", {{{"status", 200}}}, "POST");
    server_.route("/busy", {{{"status", 503}}, {{"status", 200}}}, "POST");
    // Bodies that claim to be a property list and are not: the status still decides.
    const pf::Dictionary notAPlist{{"Content-Type", "application/x-plist"}};
    server_.route("/taken", {{{"status", 202}, {"headers", notAPlist}, {"body", "<html>ok</html>"}}}, "POST");
    server_.route("/refused", {{{"status", 400}, {"headers", notAPlist}, {"body", "<html>no</html>"}}}, "POST");
    // No credentials are ever given: a demand for them is a refusal like any other 4xx.
    server_.route("/challenged", {{{"status", 401}, {"headers", pf::Dictionary{{"WWW-Authenticate", "Basic realm=\"logs\""}}}}}, "POST");
    server_.route("/proxied", {{{"status", 407}, {"headers", pf::Dictionary{{"Proxy-Authenticate", "Basic realm=\"logs\""}}}}}, "POST");
    // Each case gives the files, the expected error and the requests it takes. /fail needs three,
    // the first attempt and one for each of the two intervals. A missing file ends the upload
    // before any request, and an empty list succeeds without one. An oversized file is dropped
    // without an error, and the rest is sent.
    const struct {
        const char* path;
        std::vector<std::string> files;
        std::optional<std::int64_t> error;
        std::size_t requests;
    } cases[] = {
        {"/fail", {a, b}, FLEventLogUploader::kRetryableError, 3},
        {"/gone", {a}, FLEventLogUploader::kRejectedError, 1},
        {"/ok", {a, files.path() + "/missing.log", b}, FLEventLogUploader::kUnreadableFileError, 0},
        {"/ok", {}, std::nullopt, 0},
        {"/ok", {b}, std::nullopt, 1},
        {"/ok", {big, b}, std::nullopt, 1},
        {"/taken", {b}, std::nullopt, 1},
        {"/refused", {b}, FLEventLogUploader::kRejectedError, 1},
        {"/challenged", {b}, FLEventLogUploader::kRejectedError, 1},
        {"/proxied", {b}, FLEventLogUploader::kRejectedError, 1},
        // The retry goes without the file the first attempt removed.
        {"/busy", {bigToo, b}, std::nullopt, 2},
    };
    // The completions run on this queue and not on the test's thread, so each result is handed
    // back through a promise.
    auto queue = pf::DispatchQueue::create("test.uploads");
    std::size_t seen = 0;
    for (const auto& c : cases) {
        auto result = std::make_shared<std::promise<std::optional<pf::Error>>>();
        uploader()->submitEventLogFiles(c.files, server_.url(c.path), {0.01, 0.02}, queue,
                                        [result](std::optional<pf::Error> error) { result->set_value(error); });
        auto future = result->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.path;
        const auto error = future.get();
        EXPECT_EQ(error ? std::optional(error->code()) : std::nullopt, c.error) << c.path;
        // The server counts requests over the whole test, so each case is measured by the
        // difference from the total before it.
        const std::size_t total = server_.requests().size();
        EXPECT_EQ(total - seen, c.requests) << c.path;
        seen = total;
    }
    // The last request to /ok was for the oversized file together with 2.log, and only 2.log may
    // be in it.
    const pf::Value last(server_.requests("/ok").back());
    EXPECT_EQ(last["body"]["parts"].at(0)["name"], pf::Value("2.log"));
    EXPECT_EQ(last["body"]["parts"].at(1), pf::Value());
    EXPECT_FALSE(fs::exists(big));
    EXPECT_FALSE(fs::exists(bigToo));
}

} // namespace

namespace {

// Each retry waits its interval within ten per cent either way, and only the retryable
// error is retried.
TEST(FLEventLogUploaderTest, RetryDelaysAndRetryableErrors) {
    const std::vector<pf::TimeInterval> intervals = FLAnalyticsController::retryIntervals();
    // Each interval is eight times the one before, from one second up to 32768, a little over nine
    // hours.
    EXPECT_EQ(intervals, (std::vector<pf::TimeInterval>{1, 8, 64, 512, 4096, 32768}));
    for (std::size_t n = 0; n < intervals.size(); ++n) {
        // Both start outside the possible range, twice the interval and zero, so the first sample
        // replaces them.
        pf::TimeInterval lowest = intervals[n] * 2, highest = 0;
        for (int sample = 0; sample < 200; ++sample) {
            const pf::TimeInterval delay = FLEventLogUploader::retryDelayFromIntervals(intervals, n);
            lowest = std::min(lowest, delay);
            highest = std::max(highest, delay);
        }
        // The bounds are 0.9 and 1.1 as single-precision floats widened to double. For an interval
        // of 8 the delay lies between about 7.2 and 8.8 seconds.
        EXPECT_GE(lowest, intervals[n] * 0.89999997615814209) << n;
        EXPECT_LT(highest, intervals[n] * 1.1000000238418579) << n;
        // Fails if the 200 samples are all equal, which would mean the delay is not varied at all.
        EXPECT_LT(lowest, highest) << n;
    }
    // Code and domain both have to match: the retryable code under a foreign domain is not
    // retried, and neither is the absence of an error.
    const struct {
        std::optional<pf::Error> error;
        bool retried;
    } cases[] = {
        {pf::Error(FLEventLogUploader::kErrorDomain, FLEventLogUploader::kRetryableError), true},
        {pf::Error(FLEventLogUploader::kErrorDomain, FLEventLogUploader::kRejectedError), false},
        {pf::Error(FLEventLogUploader::kErrorDomain, FLEventLogUploader::kUnreadableFileError), false},
        {pf::Error("pf.HttpErrorDomain", FLEventLogUploader::kRetryableError), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FLEventLogUploader::shouldRetryError(c.error), c.retried)
            << (c.error ? c.error->domain() + " " + std::to_string(c.error->code()) : "none");
    }
}

} // namespace
