#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "Faultline/FLDebugLog.h"
#include "Faultline/FLSDKController.h"
#include "platform/device/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "platform/ui/Application.h"
#include "platform/values/Text.h"
#include "tests/Faultline/UndeletableFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StoreLock.h"
#include "tests/support/TempHome.h"

namespace faultline {
namespace {

namespace fs = std::filesystem;
using pf::test::ReportServer;

constexpr const char* kBundleId = "com.example.reporter";
constexpr const char* kSettingsPath = "/spi/v2/platforms/ios/apps/com.example.reporter/settings";

class Facts final : public FLSettingsClientDelegate {
public:
    std::string APIKey() const override { return "key-1"; }
    std::string bundleId() const override { return kBundleId; }
    std::string bundleVersion() const override { return "41 beta"; }
};

class Recorder final : public FLSDKControllerDelegate {
public:
    void controllerCompletedSubmissions(FLSDKController&) override { ++completed; }
    int completed = 0;
};

// The controller against the HTTPS report server in a home of its own, under a manual clock.
class FLSDKControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pf::Application::setShared(std::make_shared<pf::Application>());
        http_.setTrustAnchorFile(server_.caFile());
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
            "", pf::Dictionary{{pf::Bundle::kIdentifierKey, kBundleId},
                               {FLSDKController::kEndpointInfoKey, server_.url("/")}}));
        client_->setDelegate(facts_);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : log_.lines()) std::cerr << line << '\n';
        }
        // A request the last launch left under way holds its transaction until it ends;
        // one the client drops at its end never lets go of it.
        EXPECT_TRUE(http_.finishRequests(std::chrono::seconds(10)));
        EXPECT_TRUE(pf::HttpClient::shared().finishRequests(std::chrono::seconds(10)));
        flSetDebugMode(false);
        pf::Bundle::setMainBundle(nullptr);
        pf::Application::setShared(nullptr);
    }

    pf::Dictionary settings(pf::Dictionary app = {}, pf::Dictionary features = {}, pf::Dictionary prompt = {}) {
        app["reports_url"] = server_.url("/reports");
        app["url"] = server_.url("/app");
        if (!app.count("status")) app["status"] = "activated";
        return {{"settings_version", 2}, {"app", app}, {"features", features}, {"prompt", prompt}};
    }
    void routeSettings(const std::vector<ReportServer::Answer>& answers) { server_.route(kSettingsPath, answers); }
    // A launch: a new controller over the same home, its flow begun.
    // A start delay of 0 lets processing follow the settings without the clock's help.
    std::shared_ptr<FLSDKController> launch(double delay = 0.0) {
        auto controller = FLSDKController::create(defaults_);
        controller->setSettingsClient(client_);
        controller->setDelegate(recorder_);
        EXPECT_TRUE(controller->setup());
        controller->beginStartupFlowAfterDelay(delay);
        return controller;
    }
    // The next launch, once the last one's controller is gone (its queued work may keep it a
    // moment after the test let it go) and the reports are free.
    std::shared_ptr<FLSDKController> relaunch(double delay = 0.0) {
        EXPECT_TRUE(pf::test::waitUntilUnlocked(FLSDKController::cachePath() + "/.lock"));
        return launch(delay);
    }
    // The report texts of the next `count` uploads, in whatever order they came.
    std::set<std::string> uploadedTexts(int count) {
        std::set<std::string> uploaded;
        for (int i = 0; i < count; ++i) {
            const auto upload = server_.waitFor("/reports");
            EXPECT_TRUE(upload) << i;
            if (!upload) break;
            const pf::Value sent(*upload);
            const auto* text = sent["body"]["parts"].at(0)["text"].asString();
            EXPECT_TRUE(text) << i;
            if (text) uploaded.insert(*text);
        }
        return uploaded;
    }
    void putSession(const std::string& directory, const std::string& name, const std::string& content = "session") {
        fs::create_directories(directory);
        ASSERT_TRUE(pf::FileUtil::writeAtomically(directory + "/" + name, pf::Data(content.begin(), content.end())));
    }
    // Waits until the controller has logged `line` `times` times (debug mode); lines about
    // timers come after the timer is set.
    bool logged(const std::string& line, std::size_t times = 1) {
        return pf::test::pumpUntil([&] { return log_.count(line) >= times; }, std::chrono::seconds(30));
    }
    bool loggedSoFar(const std::string& line) const { return log_.contains(line); }
    bool completedSubmissions(int count) {
        return pf::test::runUntil([&] { return recorder_->completed >= count; }, std::chrono::seconds(10));
    }
    std::vector<std::string> names(const std::string& directory) {
        std::vector<std::string> out;
        for (const auto& path : FLSDKController::filesInDirectory(directory)) out.push_back(fs::path(path).filename());
        return out;
    }

    pf::test::TempHome home_;
    pf::ManualClock clock_;
    pf::test::LogCapture log_;
    ReportServer server_;
    pf::HttpClient http_;
    FLUserDefaults defaults_{home_.path() + "/com.faultline", pf::UserDefaults::standardUserDefaults()};
    std::shared_ptr<Facts> facts_ = std::make_shared<Facts>();
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<FLSettingsClient> client_ = std::make_shared<FLSettingsClient>(server_.url("/"), FLClientSettings{}, http_);
};

TEST_F(FLSDKControllerTest, FirstLaunchFetchesAndCachesSettingsAndTheNextLaunchUsesTheCache) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    auto first = launch();
    const auto request = server_.waitFor(kSettingsPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(pf::Value(*request)["headers"]["x-faultline-api-key"], pf::Value("key-1"));
    EXPECT_EQ(pf::Value(*request)["queryItems"]["build_version"], pf::Value("41 beta"));
    EXPECT_EQ(pf::Value(*request)["queryItems"]["source"], pf::Value("0"));
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_TRUE(fs::exists(FLSDKController::settingsCachePath()));
    first.reset();

    // Same build, cache valid: no request; processing starts after the delay.
    auto second = relaunch();
    ASSERT_TRUE(completedSubmissions(2));
    EXPECT_EQ(server_.requests(kSettingsPath).size(), 1u);
    second.reset();

    // An hour on the cache has expired: the next launch loads again.
    clock_.advance(3600);
    auto third = relaunch();
    EXPECT_TRUE(server_.waitFor(kSettingsPath));
    ASSERT_TRUE(completedSubmissions(3));
}

TEST_F(FLSDKControllerTest, NewApplicationIsRegisteredThenSettingsReloadedAndNothingProcessed) {
    routeSettings({{{"json", settings({{"status", "new"}})}}, {{"json", settings()}}});
    server_.route("/app", {{{"status", 500}}, {{"status", 201}}});
    putSession(FLSDKController::preparedDirectory(), "a.fl");
    client_->setSDKKitVersions({{"Faultline", "2.2.10"}, {"Tally", "3.1"}});
    flSetDebugMode(true);
    auto controller = launch();
    const auto registration = server_.waitFor("/app");
    ASSERT_TRUE(registration);
    EXPECT_EQ(pf::Value(*registration)["method"], pf::Value("POST"));
    const pf::Value sent(*registration);
    const auto* parts = sent["body"]["parts"].asArray();
    ASSERT_TRUE(parts);
    std::map<std::string, std::string> libraries;
    for (const auto& part : *parts) {
        const std::string name = part["name"].asString() ? *part["name"].asString() : "";
        if (name.rfind("app[build][libraries]", 0) == 0) libraries[name] = part["text"].asString() ? *part["text"].asString() : "?";
    }
    EXPECT_EQ(libraries, (std::map<std::string, std::string>{{"app[build][libraries][Faultline]", "2.2.10"},
                                                             {"app[build][libraries][Tally]", "3.1"}}));
    ASSERT_TRUE(logged("[Faultline] failed to configure"));
    clock_.advance(FLSDKController::kConfigureRetryDelay);
    ASSERT_TRUE(server_.waitFor("/app"));
    ASSERT_TRUE(server_.waitFor(kSettingsPath));
    ASSERT_TRUE(logged("[Faultline] Settings loaded", 2));
    EXPECT_TRUE(server_.requests("/reports").empty());
    EXPECT_EQ(names(FLSDKController::preparedDirectory()), std::vector<std::string>{"a.fl"});
}

// A registration update goes out beside report collection, which does not wait for it.
TEST_F(FLSDKControllerTest, RequiredUpdateIsAPutThatCollectionDoesNotWaitFor) {
    routeSettings({{{"json", settings({{"update_required", true}})}}, {{"json", settings()}}});
    // The server logs a request once it has answered it.
    server_.route("/app", {{{"status", 200}, {"delay", 8}}});
    server_.route("/reports", {{{"status", 201}}});
    putSession(FLSDKController::preparedDirectory(), "a.fl");
    flSetDebugMode(true);
    auto controller = launch();
    ASSERT_TRUE(logged("[Faultline] Configuring application"));
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_EQ(server_.requests("/reports").size(), 1u);
    EXPECT_FALSE(loggedSoFar("[Faultline] Configured application")) << "the upload waited for the registration";
    ASSERT_TRUE(logged("[Faultline] Configured application"));
    const auto update = server_.requests("/app");
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(pf::Value(update.front())["method"], pf::Value("PUT"));
    ASSERT_TRUE(logged("[Faultline] Settings loaded", 2));
    EXPECT_EQ(server_.requests(kSettingsPath).size(), 2u);
}

// The start delay counts in whole seconds: 2.7 s waits 2 s.
TEST_F(FLSDKControllerTest, StartDelayIsCutToWholeSeconds) {
    routeSettings({{{"json", settings()}}});
    flSetDebugMode(true);
    auto controller = launch(2.7);
    ASSERT_TRUE(logged("[Faultline] Starting report processing in 2.7 second(s)..."));
    // A mark just before the two seconds: once it has run, processing would have run too if due.
    std::atomic<bool> marked{false};
    controller->queue()->after(1.95, [&marked] { marked = true; });
    clock_.advance(1.95);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return marked.load(); }));
    controller->queue()->sync([] {});
    EXPECT_FALSE(loggedSoFar("[Faultline] No sendable files, submission process complete"));
    clock_.advance(0.05);
    ASSERT_TRUE(logged("[Faultline] No sendable files, submission process complete"));
}

struct StartupCase {
    const char* name;
    int cacheVersion;
    bool sameBuild;
    bool debugMode;
    bool loads;
};

class FLSDKControllerStartupTest : public FLSDKControllerTest, public ::testing::WithParamInterface<StartupCase> {};

// A valid cache of this build is used as it is, without asking the server, and processing
// starts even though that cache switches collection off.
TEST_P(FLSDKControllerStartupTest, CachedSettingsAreReloadedOnlyWhenNeeded) {
    pf::Dictionary cached = settings();
    cached["settings_version"] = GetParam().cacheVersion;
    cached["settings"] = pf::Dictionary{{"collect_reports", false}};
    fs::create_directories(fs::path(FLSDKController::settingsCachePath()).parent_path());
    ASSERT_TRUE(FLSettings::writeSettings(cached, FLSDKController::settingsCachePath()));
    defaults_.setString(GetParam().sameBuild ? client_->instanceIdentifier() : "an earlier build",
                        FLSDKController::kBuildInstanceKey);
    routeSettings({{{"json", settings()}}});
    flSetDebugMode(GetParam().debugMode);
    auto controller = launch();
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_EQ(server_.requests(kSettingsPath).size(), GetParam().loads ? 1u : 0u);
    EXPECT_EQ(defaults_.stringForKey(FLSDKController::kBuildInstanceKey), client_->instanceIdentifier());
}

INSTANTIATE_TEST_SUITE_P(Caches, FLSDKControllerStartupTest,
                         ::testing::Values(StartupCase{"ValidSameBuild", 2, true, false, false},
                                           StartupCase{"NewBuild", 2, false, false, true},
                                           StartupCase{"DebugMode", 2, true, true, true},
                                           StartupCase{"OtherVersion", 1, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cache write the process's end cut short leaves its temporary file; the next launch
// removes it before it reads the cache.
TEST_F(FLSDKControllerTest, ALaunchRemovesWhatAnInterruptedCacheWriteLeft) {
    routeSettings({{{"json", settings()}}});
    const fs::path cache = FLSDKController::settingsCachePath();
    putSession(cache.parent_path(), "." + cache.filename().string() + ".Ab12Cd", "partial");
    putSession(cache.parent_path(), ".notes.plist.Ab12Cd", "keep");
    auto controller = launch();
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_EQ(names(cache.parent_path()), (std::vector<std::string>{".notes.plist.Ab12Cd", "settings.plist"}));
}

// A second copy of the app leaves them: the first may be writing its cache through that
// very file.
TEST_F(FLSDKControllerTest, ASecondCopyLeavesTheCacheWriteOfTheFirst) {
    routeSettings({{{"json", settings()}}});
    auto first = FLSDKController::create(defaults_);
    ASSERT_TRUE(first->setup());
    const fs::path cache = FLSDKController::settingsCachePath();
    const std::string writing = "." + cache.filename().string() + ".Ab12Cd";
    putSession(cache.parent_path(), writing, "being written");
    flSetDebugMode(true);
    auto second = launch();
    ASSERT_TRUE(logged("[Faultline] Existing reports left to the process that holds them"));
    EXPECT_TRUE(fs::exists(cache.parent_path() / writing));
}

// Loaded settings that switch collection off leave the records where they are.
TEST_F(FLSDKControllerTest, CollectionSwitchedOffLeavesRecordsInPlace) {
    pf::Dictionary off = settings();
    off["settings"] = pf::Dictionary{{"collect_reports", false}};
    routeSettings({{{"json", off}}});
    putSession(FLSDKController::cachePath(), "a.flrecord", "not a record");
    flSetDebugMode(true);
    auto controller = launch();
    ASSERT_TRUE(logged("[Faultline] Crash report collection disabled"));
    EXPECT_TRUE(fs::exists(FLSDKController::cachePath() + "/a.flrecord"));
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::invalidDirectory()).empty());
    EXPECT_FALSE(loggedSoFar("[Faultline] Starting report processing"));
}

// Settings that cannot be cached (here a file stands where the cache's folder goes) still
// come into force for this launch: the reports waiting are sent instead of waiting for a
// launch whose cache write succeeds, and the next launch asks again.
TEST_F(FLSDKControllerTest, SettingsThatCannotBeCachedStillLetTheReportsGo) {
    routeSettings({{{"json", settings()}}, {{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    putSession(FLSDKController::preparedDirectory(), "a.fl");
    const fs::path folder = fs::path(FLSDKController::settingsCachePath()).parent_path();
    putSession(folder.parent_path(), folder.filename().string(), "not a folder");
    auto first = launch();
    ASSERT_TRUE(server_.waitFor("/reports"));
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_FALSE(fs::is_directory(folder));
    first.reset();

    auto second = relaunch();
    ASSERT_TRUE(completedSubmissions(2));
    EXPECT_EQ(server_.requests(kSettingsPath).size(), 2u);
}

// Records of earlier runs go through processing; one that does not parse goes, with its log,
// to the invalid chain, which uploads both marked and removes them. The running log and
// other files stay; what an interrupted pass left in processing is sent as invalid too.
TEST_F(FLSDKControllerTest, UnreadableRecordsAndTheirLogsAreSentAsInvalid) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    for (const char* name : {"bad.flrecord", "bad.fllog", "session.fllog", "notes.txt"}) {
        putSession(FLSDKController::cachePath(), name, "not a record");
    }
    putSession(FLSDKController::processingDirectory(), "left.fllog", "left over");
    auto controller = launch();
    std::set<std::string> uploaded;
    for (int i = 0; i < 3; ++i) {
        const auto upload = server_.waitFor("/reports");
        ASSERT_TRUE(upload) << i;
        const pf::Value sent(*upload);
        EXPECT_EQ(sent["headers"]["x-faultline-invalid-session"], pf::Value("1"));
        const auto* text = sent["body"]["parts"].at(0)["text"].asString();
        ASSERT_TRUE(text);
        uploaded.insert(*text);
    }
    EXPECT_EQ(uploaded, (std::set<std::string>{"bad", "left"}));
    ASSERT_TRUE(completedSubmissions(1));
    ASSERT_TRUE(pf::test::pumpUntil([] { return FLSDKController::filesInDirectory(FLSDKController::invalidDirectory()).empty(); }));
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::processingDirectory()).empty());
    EXPECT_TRUE(fs::exists(FLSDKController::cachePath() + "/session.fllog"));
    EXPECT_TRUE(fs::exists(FLSDKController::cachePath() + "/notes.txt"));
    EXPECT_EQ(server_.requests("/reports").size(), 3u);
}

// A file whose name still waits in invalid/ to be sent (its upload failed at an earlier
// launch) does not replace it, nor stay in processing, where it would stop every later pass:
// it goes in beside it and both are sent.
TEST_F(FLSDKControllerTest, FilesOfANameWaitingInInvalidAreKeptBesideIt) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    putSession(FLSDKController::invalidDirectory(), "bad.flrecord", "waiting since the last launch");
    putSession(FLSDKController::cachePath(), "bad.flrecord", "not a record");
    putSession(FLSDKController::invalidDirectory(), "left.fllog", "waiting too");
    putSession(FLSDKController::processingDirectory(), "left.fllog", "left over");
    auto controller = launch();
    std::multiset<std::pair<std::string, std::int64_t>> sent;
    for (int i = 0; i < 4; ++i) {
        const auto upload = server_.waitFor("/reports");
        ASSERT_TRUE(upload) << i;
        const pf::Value file = pf::Value(*upload)["body"]["parts"].at(1);
        sent.emplace(file["filename"].asString() ? *file["filename"].asString() : "?", file["size"].integerValue(-1));
    }
    EXPECT_EQ(sent, (std::multiset<std::pair<std::string, std::int64_t>>{{"bad.flrecord", 29},
                                                                        {"bad-1.flrecord", 12},
                                                                        {"left.fllog", 11},
                                                                        {"left-1.fllog", 9}}));
    ASSERT_TRUE(pf::test::pumpUntil([] { return FLSDKController::filesInDirectory(FLSDKController::invalidDirectory()).empty(); }));
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::processingDirectory()).empty());
}

// An application extension never shows the permission alert: its reports are sent.
TEST_F(FLSDKControllerTest, ExtensionSendsWithoutAsking) {
    pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
        "", pf::Dictionary{{pf::Bundle::kIdentifierKey, kBundleId},
                           {FLSDKController::kEndpointInfoKey, server_.url("/")},
                           {"NSExtension", pf::Dictionary{{"NSExtensionPointIdentifier", "com.apple.widget-extension"}}}}));
    routeSettings({{{"json", settings({}, {{"prompt_enabled", true}})}}});
    server_.route("/reports", {{{"status", 201}}});
    putSession(FLSDKController::preparedDirectory(), "a.fl");
    auto controller = launch();
    ASSERT_TRUE(server_.waitFor("/reports"));
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_TRUE(pf::Application::shared().visibleAlerts().empty());
}

struct AlertCase {
    const char* button;
    bool uploaded;
    bool alwaysAfterwards;
};

class FLSDKControllerAlertTest : public FLSDKControllerTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(FLSDKControllerAlertTest, PermissionAlertAnswerDecidesTheUpload) {
    routeSettings({{{"json", settings({}, {{"prompt_enabled", true}}, {{"show_always_send_button", true}})}}});
    server_.route("/reports", {{{"status", 201}}});
    putSession(FLSDKController::preparedDirectory(), "a.fl");
    auto controller = launch();
    ASSERT_TRUE(server_.waitFor(kSettingsPath));
    ASSERT_TRUE(pf::test::runUntil([] { return !pf::Application::shared().visibleAlerts().empty(); }));
    const auto alert = pf::Application::shared().visibleAlerts().front();
    EXPECT_EQ(alert->title(), "Send Crash Report?");
    ASSERT_EQ(alert->numberOfButtons(), 3);
    int index = -1;
    for (int i = 0; i < alert->numberOfButtons(); ++i) {
        if (alert->buttonTitleAtIndex(i) == GetParam().button) index = i;
    }
    ASSERT_GE(index, 0);
    alert->clickButtonAtIndex(index);
    if (GetParam().uploaded) {
        const auto upload = server_.waitFor("/reports");
        ASSERT_TRUE(upload);
        EXPECT_EQ(pf::Value(*upload)["body"]["parts"].at(0)["name"], pf::Value("report[identifier]"));
        EXPECT_EQ(pf::Value(*upload)["body"]["parts"].at(0)["text"], pf::Value("a"));
    }
    ASSERT_TRUE(completedSubmissions(GetParam().uploaded ? 1 : 0));
    ASSERT_TRUE(pf::test::pumpUntil([] { return FLSDKController::filesInDirectory(FLSDKController::preparedDirectory()).empty(); }));
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::sendableDirectory()).empty() || GetParam().uploaded);
    EXPECT_EQ(FLSettings::userDesiresReportsAlwaysBeSent(defaults_), GetParam().alwaysAfterwards);
    if (!GetParam().uploaded) {
        EXPECT_TRUE(server_.requests("/reports").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, FLSDKControllerAlertTest,
                         ::testing::Values(AlertCase{"Send", true, false}, AlertCase{"Always Send", true, true},
                                           AlertCase{"Don't Send", false, false}),
                         [](const auto& info) {
                             std::string name = info.param.button;
                             name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalpha(c); }),
                                        name.end());
                             return name;
                         });

// A question left unanswered (the process ending while it is shown) keeps the reports, and
// the next launch asks again.
TEST_F(FLSDKControllerTest, UnansweredPermissionIsAskedAgainAtTheNextLaunch) {
    routeSettings({{{"json", settings({}, {{"prompt_enabled", true}})}}});
    server_.route("/reports", {{{"status", 201}}});
    putSession(FLSDKController::preparedDirectory(), "a.fl");
    auto controller = launch();
    ASSERT_TRUE(pf::test::runUntil([] { return pf::Application::shared().visibleAlerts().size() == 1; }));
    controller.reset();
    EXPECT_EQ(names(FLSDKController::preparedDirectory()), std::vector<std::string>{"a.fl"});

    controller = relaunch();
    ASSERT_TRUE(pf::test::runUntil([] { return pf::Application::shared().visibleAlerts().size() == 2; }));
    EXPECT_TRUE(server_.requests("/reports").empty());
    const auto again = pf::Application::shared().visibleAlerts().back();
    again->clickButtonAtIndex(again->firstOtherButtonIndex());
    ASSERT_TRUE(server_.waitFor("/reports"));
    ASSERT_TRUE(completedSubmissions(1));
}

struct RetryCase {
    const char* name;
    ReportServer::Answer failure;
    std::vector<double> intervals;  // one per failure in a row
};

class FLSDKControllerRetryTest : public FLSDKControllerTest, public ::testing::WithParamInterface<RetryCase> {};

// Each failed upload waits 10, 20, 40 s, reloads the settings and runs the pass again; a
// success brings the wait back to 10 s. The retry comes no earlier than its interval.
TEST_P(FLSDKControllerRetryTest, FailedUploadsRetryAfterDoublingIntervals) {
    routeSettings({{{"json", settings()}}});
    const auto& failure = GetParam().failure;
    std::vector<ReportServer::Answer> answers(GetParam().intervals.size(), failure);
    answers.insert(answers.end(), {{{"status", 201}}, failure, {{"status", 201}}});
    server_.route("/reports", answers);
    putSession(FLSDKController::sendableDirectory(), "a.fl");
    flSetDebugMode(true);
    auto controller = launch();
    ASSERT_TRUE(server_.waitFor(kSettingsPath));
    ASSERT_TRUE(server_.waitFor("/reports"));
    for (double interval : GetParam().intervals) {
        ASSERT_TRUE(logged(pf::formatC("[Faultline] Submission retry scheduled (%.0f)", interval))) << interval;
        clock_.advance(interval - 0.5);
        EXPECT_EQ(server_.requests(kSettingsPath).size(), server_.requests("/reports").size()) << interval;
        clock_.advance(0.5);
        ASSERT_TRUE(server_.waitFor(kSettingsPath)) << interval;
        ASSERT_TRUE(server_.waitFor("/reports")) << interval;
    }
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::sendableDirectory()).empty());
    EXPECT_EQ(server_.requests("/reports").size(), GetParam().intervals.size() + 1);

    putSession(FLSDKController::sendableDirectory(), "b.fl");
    controller->processExistingRecords(false);
    ASSERT_TRUE(server_.waitFor("/reports"));
    EXPECT_TRUE(logged("[Faultline] Submission retry scheduled (10)", 2));
}

INSTANTIATE_TEST_SUITE_P(Failures, FLSDKControllerRetryTest,
                         ::testing::Values(RetryCase{"ServerError", {{"status", 500}}, {10, 20, 40}},
                                           // Past the request's 15 s time-out, in real time.
                                           RetryCase{"TimedOut", {{"delay", 17}}, {10}}),
                         [](const auto& info) { return std::string(info.param.name); });

class FLSDKControllerRedirectedUploadTest : public FLSDKControllerTest, public ::testing::WithParamInterface<int> {};

// A redirect is no receipt: followed, it turns the upload into a GET without the report and
// the GET's 200 would have the report removed unsent. The report waits for the retry instead.
TEST_P(FLSDKControllerRedirectedUploadTest, KeepsTheReportForTheRetry) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", GetParam()}, {"redirect", "/ok"}}}, "POST");
    server_.route("/ok", {{{"status", 200}}});
    putSession(FLSDKController::sendableDirectory(), "a.fl");
    flSetDebugMode(true);
    auto controller = launch();
    ASSERT_TRUE(server_.waitFor("/reports"));
    const std::string retry = "[Faultline] Submission retry scheduled (10)";
    ASSERT_TRUE(pf::test::pumpUntil([&] { return log_.contains(retry) || recorder_->completed > 0; },
                                    std::chrono::seconds(30)));
    EXPECT_EQ(recorder_->completed, 0) << "the pass ended as if the report had gone";
    EXPECT_TRUE(loggedSoFar(retry));
    EXPECT_EQ(names(FLSDKController::sendableDirectory()), std::vector<std::string>{"a.fl"});
    EXPECT_TRUE(server_.requests("/ok").empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, FLSDKControllerRedirectedUploadTest, ::testing::Values(301, 302, 303));

class FLSDKControllerRejectedUploadTest : public FLSDKControllerTest,
                                         public ::testing::WithParamInterface<ReportServer::Answer> {};

TEST_P(FLSDKControllerRejectedUploadTest, GoesToTheInvalidChainWhichRemovesIt) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {GetParam()});
    putSession(FLSDKController::sendableDirectory(), "a.fl");
    auto controller = launch();
    ASSERT_TRUE(server_.waitFor(kSettingsPath));
    const auto first = server_.waitFor("/reports");
    ASSERT_TRUE(first);
    EXPECT_TRUE(pf::Value(*first)["headers"]["x-faultline-invalid-session"].isNil());
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_EQ(names(FLSDKController::invalidDirectory()), std::vector<std::string>{"a.fl"});

    // This launch's invalid chain had ended; the next launch's sends it, marked.
    controller.reset();
    controller = relaunch();
    const auto invalid = server_.waitFor("/reports");
    ASSERT_TRUE(invalid);
    EXPECT_EQ(pf::Value(*invalid)["headers"]["x-faultline-invalid-session"], pf::Value("1"));
    ASSERT_TRUE(completedSubmissions(2));
    ASSERT_TRUE(pf::test::pumpUntil([] { return FLSDKController::filesInDirectory(FLSDKController::invalidDirectory()).empty(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FLSDKControllerRejectedUploadTest,
    ::testing::Values(ReportServer::Answer{{"status", 404}},
                      // A demand for credentials, which are never given, refuses the report too.
                      ReportServer::Answer{{"status", 401},
                                           {"headers", pf::Dictionary{{"WWW-Authenticate", "Basic realm=\"r\""}}}}));

// A rejected file that cannot be set aside stays first in the outbox: sent again at once, it
// would be sent again without end. It waits for the retry instead.
TEST_F(FLSDKControllerTest, ARejectedUploadThatCannotBeSetAsideWaitsForTheRetry) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 404}}});
    putSession(FLSDKController::sendableDirectory(), "a.fl");
    flSetDebugMode(true);
    auto controller = launch(1.0);
    ASSERT_TRUE(logged("[Faultline] Starting report processing in 1.0 second(s)..."));
    ASSERT_TRUE(FLSDKController::removeItemAtPath(FLSDKController::invalidDirectory()));
    clock_.advance(1.0);
    ASSERT_TRUE(server_.waitFor("/reports"));
    ASSERT_TRUE(logged("[Faultline] Submission retry scheduled (10)"));
    EXPECT_EQ(server_.requests("/reports").size(), 1u);
    EXPECT_EQ(names(FLSDKController::sendableDirectory()), std::vector<std::string>{"a.fl"});
}

// A second pass while the invalid chain waits to retry starts no second chain.
TEST_F(FLSDKControllerTest, OneInvalidChainAtATime) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 500}}, {{"status", 201}}});
    putSession(FLSDKController::invalidDirectory(), "a.flrecord");
    putSession(FLSDKController::invalidDirectory(), ".hidden");
    flSetDebugMode(true);
    auto controller = launch();
    ASSERT_TRUE(server_.waitFor(kSettingsPath));
    ASSERT_TRUE(server_.waitFor("/reports"));
    ASSERT_TRUE(logged("[Faultline] Alternate submission retry scheduled (300)"));
    controller->processExistingRecords(false);
    ASSERT_TRUE(completedSubmissions(2));
    EXPECT_EQ(server_.requests("/reports").size(), 1u);
    clock_.advance(FLSDKController::kInvalidRetryDelay);
    ASSERT_TRUE(server_.waitFor("/reports"));
    ASSERT_TRUE(logged("[Faultline] Alternate file submission complete"));
    EXPECT_EQ(names(FLSDKController::invalidDirectory()), std::vector<std::string>{".hidden"});
    EXPECT_EQ(server_.requests("/reports").size(), 2u);
}

// A folder of the chain that cannot even be looked at (a symbolic link to itself) makes the
// set-up fail, as a folder that cannot be made does; it does not end the app.
TEST_F(FLSDKControllerTest, AFolderThatCannotBeLookedAtFailsTheSetUp) {
    fs::create_directories(FLSDKController::cachePath());
    fs::create_symlink(FLSDKController::processingDirectory(), FLSDKController::processingDirectory());
    auto controller = FLSDKController::create(defaults_);
    EXPECT_FALSE(controller->setup());
}

// Two copies of the app on one cache: the second would upload what the first is sending and
// take the records the first is converting. It leaves them to the first; once that one is
// gone, the next launch sends them.
TEST_F(FLSDKControllerTest, ASecondCopyLeavesTheReportsToTheFirst) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    auto first = FLSDKController::create(defaults_);
    ASSERT_TRUE(first->setup());
    putSession(FLSDKController::sendableDirectory(), "a.fl");
    putSession(FLSDKController::processingDirectory(), "left.fllog", "left over");
    flSetDebugMode(true);

    auto second = launch();
    ASSERT_TRUE(pf::test::pumpUntil(
        [&] { return log_.contains("[Faultline] Existing reports left to the process that holds them") ||
                     !server_.requests("/reports").empty(); },
        std::chrono::seconds(30)));
    second->queue()->sync([] {});
    EXPECT_TRUE(server_.requests("/reports").empty());
    EXPECT_EQ(names(FLSDKController::sendableDirectory()), std::vector<std::string>{"a.fl"});
    EXPECT_EQ(names(FLSDKController::processingDirectory()), std::vector<std::string>{"left.fllog"});
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::invalidDirectory()).empty());

    second.reset();
    first.reset();
    auto third = relaunch();
    EXPECT_EQ(uploadedTexts(2), (std::set<std::string>{"a", "left"}));
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::sendableDirectory()).empty());
}

// An outbox file that cannot be examined is moved aside instead of holding up the rest.
TEST_F(FLSDKControllerTest, FileTheSizeGuardRejectsDoesNotBlockTheOutbox) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    fs::create_directories(FLSDKController::sendableDirectory());
    fs::create_symlink(home_.path() + "/missing", FLSDKController::sendableDirectory() + "/a.fl");
    putSession(FLSDKController::sendableDirectory(), "b.fl");
    auto controller = launch();
    ASSERT_TRUE(server_.waitFor(kSettingsPath));
    const auto upload = server_.waitFor("/reports");
    ASSERT_TRUE(upload);
    EXPECT_EQ(pf::Value(*upload)["body"]["parts"].at(0)["text"], pf::Value("b"));
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_EQ(names(FLSDKController::invalidDirectory()), std::vector<std::string>{"a.fl"});

    // Nor does it hold up the invalid chain of the next launch: it is dropped.
    controller.reset();
    controller = relaunch();
    ASSERT_TRUE(completedSubmissions(2));
    ASSERT_TRUE(pf::test::pumpUntil([] { return FLSDKController::filesInDirectory(FLSDKController::invalidDirectory()).empty(); }));
    EXPECT_EQ(server_.requests("/reports").size(), 1u);
}

struct StuckOutboxCase {
    const char* name;
    std::uintmax_t stuckBytes;       // past the size guard's limit, it can be neither marked nor set aside
    std::set<std::string> uploaded;  // at the first launch
    std::size_t sentAgain;           // uploads of it at the next launch
};

class FLSDKControllerStuckOutboxTest : public FLSDKControllerTest,
                                       public ::testing::WithParamInterface<StuckOutboxCase> {};

// An outbox file that cannot be removed once sent, or set aside once the size guard rejects
// it, is passed over until the next launch, which tries it again: the files behind it still go
// and the delegate is told the chain has ended, where it waited for good.
TEST_P(FLSDKControllerStuckOutboxTest, AFileThatCannotBeClearedHoldsNothingBack) {
    const auto& param = GetParam();
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    const std::string sendable = FLSDKController::sendableDirectory();
    putSession(sendable, "a.fl", std::string(param.stuckBytes, 's'));
    putSession(sendable, "b.fl");
    const test::UndeletableFile stuck(sendable + "/a.fl");
    if (!stuck.marked()) GTEST_SKIP() << "no immutable files here (not root, or the file system has none)";
    flSetDebugMode(true);
    const std::string passedOver = "Unable to clear outbox file " + sendable + "/a.fl, passed over until the next launch";

    auto controller = launch();
    EXPECT_EQ(uploadedTexts(static_cast<int>(param.uploaded.size())), param.uploaded);
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_EQ(names(sendable), std::vector<std::string>{"a.fl"});
    EXPECT_EQ(log_.count(passedOver), 1u);
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::invalidDirectory()).empty());

    controller.reset();
    controller = relaunch();
    ASSERT_TRUE(completedSubmissions(2));
    EXPECT_EQ(log_.count(passedOver), 2u);
    EXPECT_EQ(server_.requests("/reports").size(), param.uploaded.size() + param.sentAgain);
}

INSTANTIATE_TEST_SUITE_P(Files, FLSDKControllerStuckOutboxTest,
                         ::testing::Values(StuckOutboxCase{"Sent", 7, {"a", "b"}, 1},
                                           StuckOutboxCase{"TooLarge", FLSDKController::kMaxFileSize + 1, {"b"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// An item an interrupted pass left in processing that cannot be moved to invalid is passed
// over, and not converted again (that may be what ended the pass): the records behind it,
// the invalid chain and the outbox still go, where all reporting stopped for good.
TEST_F(FLSDKControllerTest, AnItemStuckInProcessingHoldsNoReportBack) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    const std::string stuck = FLSDKController::processingDirectory() + "/stuck.flrecord";
    putSession(FLSDKController::processingDirectory(), "stuck.flrecord",
               "{\"schema\":{\"version\":1,\"expected_lines\":2}}\n"
               "{\"identity\":{\"identifier\":\"AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA\"}}\n");
    ASSERT_TRUE(FLCrashFile(stuck).isValid());
    putSession(FLSDKController::cachePath(), "bad.flrecord", "not a record");
    putSession(FLSDKController::preparedDirectory(), "b.fl");
    const test::UndeletableFile undeletable(stuck);
    if (!undeletable.marked()) GTEST_SKIP() << "no immutable files here (not root, or the file system has none)";
    flSetDebugMode(true);

    auto controller = launch();
    EXPECT_EQ(uploadedTexts(2), (std::set<std::string>{"bad", "b"}));
    ASSERT_TRUE(completedSubmissions(1));
    ASSERT_TRUE(pf::test::pumpUntil([] { return FLSDKController::filesInDirectory(FLSDKController::invalidDirectory()).empty(); }));
    EXPECT_EQ(log_.count("Unable to move preexisting crash " + stuck + ", passed over"), 1u);
    EXPECT_EQ(names(FLSDKController::processingDirectory()), std::vector<std::string>{"stuck.flrecord"});
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::preparedDirectory()).empty());
    EXPECT_EQ(server_.requests("/reports").size(), 2u);
}

// A prepared file that cannot be moved to the outbox stays for a later launch: the prepared
// files behind it and what the outbox holds are still sent, where none went, launch after launch.
TEST_F(FLSDKControllerTest, APreparedFileThatCannotBeMovedHoldsNoReportBack) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    putSession(FLSDKController::preparedDirectory(), "a.fl");
    putSession(FLSDKController::preparedDirectory(), "b.fl");
    putSession(FLSDKController::sendableDirectory(), "c.fl");
    const test::UndeletableFile stuck(FLSDKController::preparedDirectory() + "/a.fl");
    if (!stuck.marked()) GTEST_SKIP() << "no immutable files here (not root, or the file system has none)";
    flSetDebugMode(true);

    auto controller = launch();
    EXPECT_EQ(uploadedTexts(2), (std::set<std::string>{"b", "c"}));
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_EQ(log_.count("[Faultline] Unable to move processed crashes to outbox"), 1u);
    EXPECT_EQ(names(FLSDKController::preparedDirectory()), std::vector<std::string>{"a.fl"});
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::sendableDirectory()).empty());
    EXPECT_EQ(server_.requests("/reports").size(), 2u);
}

// An invalid file that cannot be removed, once sent or once the size guard rejects it, is
// passed over until the next launch, which tries it again: the files behind it still go,
// where the chain stopped at it, launch after launch.
TEST_F(FLSDKControllerTest, AnInvalidFileThatCannotBeClearedHoldsNothingBack) {
    const struct {
        const char* name;
        std::uintmax_t bytes;  // past the size guard's limit, it can be neither marked nor dropped, nor sent
    } cases[] = {{"a.flrecord", 7}, {"b.flrecord", FLSDKController::kMaxFileSize + 1}};
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    const std::string invalid = FLSDKController::invalidDirectory();
    std::vector<std::unique_ptr<test::UndeletableFile>> stuck;
    for (const auto& c : cases) {
        putSession(invalid, c.name, std::string(c.bytes, 's'));
        stuck.push_back(std::make_unique<test::UndeletableFile>(invalid + "/" + c.name));
        if (!stuck.back()->marked()) GTEST_SKIP() << "no immutable files here (not root, or the file system has none)";
    }
    putSession(invalid, "c.flrecord");
    flSetDebugMode(true);

    auto controller = launch();
    EXPECT_EQ(uploadedTexts(2), (std::set<std::string>{"a", "c"}));
    ASSERT_TRUE(logged("[Faultline] Alternate file submission complete"));
    EXPECT_EQ(names(invalid), (std::vector<std::string>{"a.flrecord", "b.flrecord"}));
    for (const auto& c : cases) {
        EXPECT_EQ(log_.count("Unable to clear invalid file " + invalid + "/" + c.name), 1u) << c.name;
    }

    controller.reset();
    controller = relaunch();
    ASSERT_TRUE(logged("[Faultline] Alternate file submission complete", 2));
    EXPECT_EQ(uploadedTexts(1), std::set<std::string>{"a"});
    EXPECT_EQ(server_.requests("/reports").size(), 3u);
}

// A directory where a file belongs, in either chain, goes with what it holds instead of
// holding up the files behind it.
TEST_F(FLSDKControllerTest, DirectoriesInTheChainsDoNotHoldUpTheFilesBehind) {
    routeSettings({{{"json", settings()}}});
    server_.route("/reports", {{{"status", 201}}});
    putSession(FLSDKController::invalidDirectory() + "/a.fl", "inside");
    putSession(FLSDKController::sendableDirectory() + "/a.fl", "inside");
    putSession(FLSDKController::invalidDirectory(), "b.fl");
    putSession(FLSDKController::sendableDirectory(), "c.fl");
    auto controller = launch();
    EXPECT_EQ(uploadedTexts(2), (std::set<std::string>{"b", "c"}));
    ASSERT_TRUE(completedSubmissions(1));
    ASSERT_TRUE(pf::test::pumpUntil([] { return FLSDKController::filesInDirectory(FLSDKController::invalidDirectory()).empty(); }));
    EXPECT_TRUE(FLSDKController::filesInDirectory(FLSDKController::sendableDirectory()).empty());
    EXPECT_EQ(server_.requests("/reports").size(), 2u);
}

// Text a property list cannot hold is left out of the cached settings: the answer is taken
// and the reports go.
TEST_F(FLSDKControllerTest, AnAnswerHoldingANulStillLetsTheReportsGo) {
    using namespace std::string_literals;
    routeSettings({{{"json", settings({}, {}, {{"title", "a\0b"s}, {"message", "m"}})}}});
    server_.route("/reports", {{{"status", 201}}});
    putSession(FLSDKController::preparedDirectory(), "a.fl");
    auto controller = launch();
    ASSERT_TRUE(server_.waitFor("/reports"));
    ASSERT_TRUE(completedSubmissions(1));
    EXPECT_TRUE(fs::exists(FLSDKController::settingsCachePath()));
}

// A load asked for while one waits to retry is answered when that load succeeds.
TEST_F(FLSDKControllerTest, LoadDuringAPendingRetryCallsEveryCompletion) {
    routeSettings({{{"status", 503}}, {{"status", 500}}, {{"json", settings()}}});
    flSetDebugMode(true);
    auto controller = FLSDKController::create(defaults_);
    controller->setSettingsClient(client_);
    std::atomic<int> calls{0};
    controller->loadSettings([&calls] { ++calls; });
    ASSERT_TRUE(logged("[Faultline] Settings load scheduled (600)"));
    controller->loadSettings([&calls] { calls += 10; });
    ASSERT_TRUE(server_.waitFor(kSettingsPath));
    // Each failure waits 600 s, no less.
    for (int retry = 1; retry <= 2; ++retry) {
        clock_.advance(FLSDKController::kSettingsRetryDelay - 1);
        EXPECT_EQ(server_.requests(kSettingsPath).size(), std::size_t(retry)) << retry;
        clock_.advance(1);
        ASSERT_TRUE(server_.waitFor(kSettingsPath)) << retry;
        if (retry == 1) {
            ASSERT_TRUE(logged("[Faultline] Settings load scheduled (600)", 2));
        }
    }
    ASSERT_TRUE(pf::test::pumpUntil([&] { return calls == 11; }));
    EXPECT_EQ(server_.requests(kSettingsPath).size(), 3u);
}

// The bundle's key names the server; the environment may stand in for it only in a debug
// build, so that nothing outside the application redirects a release build's reports.
TEST(FLSDKControllerEndpointTest, InfoKeyFirstEnvironmentOnlyInDebugBuilds) {
#ifdef NDEBUG
    constexpr bool kDebugBuild = false;
#else
    constexpr bool kDebugBuild = true;
#endif
    const struct {
        const char* info;
        const char* environment;
        std::string expected;
    } cases[] = {
        {"https://info.example/", "https://environment.example/", "https://info.example/"},
        {nullptr, "https://environment.example/", kDebugBuild ? "https://environment.example/" : ""},
        {"", "https://environment.example/", kDebugBuild ? "https://environment.example/" : ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        pf::Dictionary info{{pf::Bundle::kIdentifierKey, kBundleId}};
        if (c.info) info[FLSDKController::kEndpointInfoKey] = c.info;
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>("", info));
        const pf::test::ScopedEnv environment(FLSDKController::kEndpointInfoKey, c.environment);
        EXPECT_EQ(FLSDKController::settingsEndpoint(), c.expected) << (c.info ? c.info : "no key");
        EXPECT_EQ(FLSDKController::reportingDomain(), FLSettings::hostOf(c.expected).value_or(""));
    }
    pf::Bundle::setMainBundle(nullptr);
}

struct SizeCase {
    const char* name;
    std::size_t size;
    bool accepted;
    std::optional<std::string> contentAfter;
};

class FLSDKControllerSizeGuardTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FLSDKControllerSizeGuardTest, LargeFilesBecomeAMarkerOfTheirSize) {
    pf::test::TempHome home;
    const std::string path = home.path() + "/record.flrecord";
    if (GetParam().size > 0) {
        ASSERT_TRUE(pf::FileUtil::writeAtomically(path, pf::Data(GetParam().size, 'x')));
    }
    EXPECT_EQ(FLSDKController::ensureReasonableFileAtPath(path), GetParam().accepted);
    if (GetParam().contentAfter) {
        const auto bytes = pf::FileUtil::readFile(path);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *GetParam().contentAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FLSDKControllerSizeGuardTest,
    ::testing::Values(SizeCase{"Missing", 0, false, std::nullopt},
                      SizeCase{"AtTheLimit", 1048576, true, std::string(1048576, 'x')},
                      SizeCase{"ThreeMiB", 3 * 1048576, true, std::string("Original file size: 3145728\n")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace faultline
