// The shared client started as an app starts it, each launch in a child process of its own
// over one home: crashes with the user fields and the device state, the relaunch after a
// crash, and conversion events with the hourly settings request.
#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Faultline/FLAnalyticsController.h"
#include "Faultline/FLClientBase.h"
#include "Faultline/FLCrashCapture.h"
#include "Faultline/FLCrashFile.h"
#include "Faultline/FLPercentEscape.h"
#include "Faultline/FLSDKController.h"
#include "Faultline/FLSignalCapture.h"
#include "Faultline/FLUserDefaults.h"
#include "Faultline/Faultline.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/values/Crypto.h"
#include "platform/values/Json.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunCommand.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

// A signal handler of another library, found by name in the handler check's warning.
extern "C" void faultlineTestForeignHandler(int) {}

namespace faultline {
namespace {

using namespace std::chrono_literals;
using pf::test::ChildProcess;
namespace fs = std::filesystem;

constexpr const char* kStepVariable = "FAULTLINE_TEST_STEP";
constexpr const char* kKey = "3c1f0a9be27d4856f0b1c2d3e4a5968778695a4b";
constexpr const char* kBundleId = "com.example.launch";
constexpr const char* kSettingsPath = "/spi/v2/platforms/ios/apps/com.example.launch/settings";
constexpr const char* kUserIdentifier = "user \"7\" / ü";

std::string readText(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

std::vector<fs::path> filesUnder(const std::string& root, const std::string& extension) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == extension) found.push_back(it->path());
    }
    return found;
}

// An event log line of the previous session's crash, when one was written under `root`.
std::optional<std::string> crashEventLine(const std::string& root) {
    for (const auto& log : filesUnder(root, ".log")) {
        std::istringstream lines(readText(log));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\tapp_crashed\t") != std::string::npos) return line;
        }
    }
    return std::nullopt;
}

void crashStep(const std::string& step) {
    // A handler of another library on one of the seven: reported before the trap.
    ::signal(SIGSYS, faultlineTestForeignHandler);
    if (step == "crash") Faultline::crash();
    // On a thread of its own: the test body's caller would catch it.
    std::thread([] { Faultline::raiseObjCException(); }).join();
}

void setUserAndDevice() {
    Faultline::setUserIdentifier(kUserIdentifier);
    Faultline::setUserName(std::nullopt);
    Faultline::setDevelopmentPlatformName("Unity");
    Faultline::setDevelopmentPlatformVersion("2019.4");
    Faultline::setBoolValue(true, "paid");
    Faultline::setBoolValue(false, "trial");
    Faultline::setIntValue(-7, "level");
    Faultline::setFloatValue(0.5f, "ratio");
    pf::Device& device = pf::Device::current();
    device.setOrientation(pf::DeviceOrientation::LandscapeLeft);
    device.setBatteryMonitoringEnabled(true);
    device.setBatteryLevel(0.25f);
    device.setBatteryState(pf::DeviceBatteryState::Charging);
    pf::Application::shared().setStatusBarOrientation(pf::InterfaceOrientation::LandscapeRight);
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidEnterBackgroundNotification);
}

// A header of the settings request, decrypted and parsed.
pf::Value sealedHeader(const pf::test::ReportServer::Request& request, const std::string& name) {
    const pf::Value logged(request);
    const auto* sealed = logged["headers"][name].asString();
    if (sealed == nullptr) return {};
    pf::Data bytes;
    for (std::size_t at = 0; at + 1 < sealed->size(); at += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(sealed->substr(at, 2), nullptr, 16)));
    }
    const auto plain = pf::aesDecrypt(pf::CipherMode::ECB, pf::Padding::PKCS7,
                                      FLClientBase::newHashedKeyWithSeed(kKey, kBundleId), {}, bytes);
    return pf::Json::parse(pf::stringFromData(plain.value_or(pf::Data{}))).value_or(pf::Value());
}

// The settings request's events, decrypted.
std::vector<std::string> sentEventTypes(const pf::test::ReportServer::Request& request) {
    const pf::Value events = sealedHeader(request, "x-faultline-e");
    std::vector<std::string> types;
    for (const auto& event : events.asArray() ? *events.asArray() : pf::Array{}) {
        types.push_back(event["event_type"].asString() ? *event["event_type"].asString() : "?");
    }
    return types;
}

// First launch with conversion tracking: the install and activation events go with the
// settings request and the delivered install token is forgotten; an hour later the settings
// are asked for again, and this run, which made the install identifier, makes the same
// install token again.
void conversionStep() {
    pf::ManualClock clock;
    pf::test::ReportServer server;
    pf::HttpClient::shared().setTrustAnchorFile(server.caFile());
    const pf::Dictionary settings = {
        {"settings_version", 2},
        {"app", pf::Dictionary{{"status", "activated"}, {"reports_url", server.url("/reports")}}}};
    server.route(kSettingsPath, {{{"json", settings}}});
    pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
        "", pf::Dictionary{{pf::Bundle::kIdentifierKey, kBundleId},
                           {FLSDKController::kEndpointInfoKey, server.url("/")},
                           {FLConversionTracking::kConversionTrackingKey, true},
                           {FLConversionTracking::kConversionIdKey, 42}}));
    const auto client = Faultline::startWithAPIKey(kKey, 0.0);

    const auto first = server.waitFor(kSettingsPath);
    ASSERT_TRUE(first);
    EXPECT_EQ(sentEventTypes(*first), (std::vector<std::string>{"Install", "Activation"}));
    // The parent set LD_PRELOAD (empty: nothing is loaded).
    EXPECT_EQ(pf::Value(*first)["headers"]["x-faultline-device-state"], pf::Value("32"));
    EXPECT_EQ(sealedHeader(*first, "x-faultline-d")["ios_vendor_identifier"],
              pf::Value(pf::Device::current().identifierForVendor().string()));
    EXPECT_EQ(server.requests(kSettingsPath).size(), 1u);
    ASSERT_TRUE(pf::test::pumpUntil(
        [&] {
            return client->isSettingsLoaded() &&
                   !FLUserDefaults::standardUserDefaults().stringForKey(FLConversionTracking::kInstallEventKey);
        },
        30s));

    clock.advance(FLConversionTracking::kSettingsInterval - 1);
    EXPECT_EQ(server.requests(kSettingsPath).size(), 1u);
    clock.advance(1);
    const auto hourly = server.waitFor(kSettingsPath);
    ASSERT_TRUE(hourly);
    EXPECT_EQ(sentEventTypes(*hourly), sentEventTypes(*first));
}

// Read straight after the start returns: a crash from then on is filed under this run's
// session at the next launch only if the store's file already names it.
void savedStep() {
    ASSERT_TRUE(Faultline::startWithAPIKey(kKey, 0.0)->isStarted());
    const std::string key = FLAnalyticsController::kLastSessionIdentifierKey;
    const auto stored = pf::Plist::propertyListWithData(
        pf::FileUtil::readFile(FLUserDefaults::standardUserDefaults().fileURL()).value_or(pf::Data{}));
    ASSERT_TRUE(stored && stored->asDictionary());
    const pf::Value session = FLUserDefaults::standardUserDefaults().objectForKey(key);
    ASSERT_TRUE(session.asString());
    EXPECT_EQ((*stored)[key], session);
}

constexpr char kCrashHeard[] = "[test] the delegate heard of the crash\n";

class CrashListener final : public FaultlinePlatformDelegate {
public:
    void faultlineDidDetectCrashDuringPreviousExecution(Faultline&) override { ++heard; }
    // Inside the signal handler: async-signal-safe work only.
    void faultlineDidDetectCrash(Faultline&) override {
        static_cast<void>(::write(2, kCrashHeard, sizeof kCrashHeard - 1));
    }
    void faultlineDidDetectCrashDuringPreviousExecution(Faultline&, const FLCrashFile& record) override {
        const auto* identifier = record.crashData()["user"]["id"].asString();
        userIdentifiers.push_back(identifier != nullptr ? *identifier : "");
    }
    int heard = 0;
    std::vector<std::string> userIdentifiers;
};

// The body each child runs, in the home of TREVLIN_HOME.
TEST(FaultlineChildProcess, Launch) {
    const char* step = std::getenv(kStepVariable);
    if (step == nullptr) GTEST_SKIP();
    pf::Log::setThreshold(pf::LogLevel::Info);
    Faultline::setDebugMode(true);
    if (std::string(step) == "conversion") return conversionStep();

    pf::Bundle::setMainBundle(
        std::make_shared<pf::Bundle>("", pf::Dictionary{{pf::Bundle::kIdentifierKey, kBundleId}}));
    if (std::string(step) == "disabled") {
        Faultline::sharedInstance()->setDisableCrashReporting(true);
        EXPECT_TRUE(Faultline::startWithAPIKey(kKey, 0.0)->isStarted());
        struct sigaction action{};
        ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &action), 0);
        EXPECT_FALSE(FLSignalCapture::isKitAction(action));
        // A failed check ends the child with a status instead of the crash.
        if (!::testing::Test::HasFailure()) crashStep("crash");
        return;
    }
    if (std::string(step) == "saved") return savedStep();
    const auto listener = std::make_shared<CrashListener>();
    const auto client = Faultline::startWithAPIKey(kKey, listener, 0.0);
    ASSERT_TRUE(client->isStarted());
    if (std::string(step) == "second") {
        // The parent holds the reports and checks they were left; the crash is still heard of.
        EXPECT_TRUE(client->lastSessionWasCrash());
        return;
    }
    // "holder": a relaunch after another copy's run, which is now the previous session: the
    // crash is told of, but its event belongs to no session known here.
    if (std::string(step) == "relaunch" || std::string(step) == "holder") {
        EXPECT_TRUE(client->lastSessionWasCrash());
        ASSERT_TRUE(pf::test::pumpUntil(
            [&] { return listener->heard == 1 && listener->userIdentifiers.size() == 1; }, 30s));
        EXPECT_EQ(flPercentUnescape(listener->userIdentifiers.at(0)), kUserIdentifier);
        if (std::string(step) == "relaunch") {
            EXPECT_TRUE(pf::test::pumpUntil([] { return crashEventLine(pf::Directories::home()).has_value(); }, 30s));
        }
        return;
    }
    setUserAndDevice();
    crashStep(step);
}

class FaultlineLaunchTest : public testing::Test {
protected:
    struct Launch {
        int status;
        std::string errors;
    };
    Launch launch(const std::string& step, const char* preload = nullptr) {
        pf::test::ScopedEnv stepVariable(kStepVariable, step.c_str());
        pf::test::ScopedEnv preloadVariable("LD_PRELOAD", preload);
        pf::test::ScopedEnv homeVariable("TREVLIN_HOME", home_.path().c_str());
        pf::test::ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                                                 "handle_sigill=0:handle_abort=0:handle_sigtrap=0:use_sigaltstack=0");
        pf::test::ScopedEnv ubsan("UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:"
                                                   "handle_sigfpe=0:print_stacktrace=1");
        ChildProcess child({"/proc/self/exe", "--gtest_filter=FaultlineChildProcess.Launch"},
                           ChildProcess::Output::Inherit, ChildProcess::Output::Capture);
        Launch result;
        result.errors = child.readToEnd(ChildProcess::Stream::Err, 60s).value_or("");
        result.status = child.waitForStatus(60s).value_or(-1);
        return result;
    }
    std::optional<FLCrashFile> onlyRecord() {
        const auto records = filesUnder(home_.path(), ".flrecord");
        if (records.size() != 1) return std::nullopt;
        return FLCrashFile(records[0].string());
    }
    static std::string unescaped(const pf::Value& value) {
        return value.asString() ? flPercentUnescape(*value.asString()).value_or("?") : "<none>";
    }

    pf::test::TempHome home_;
};

TEST_F(FaultlineLaunchTest, CrashKeepsUserAndDeviceAndTheRelaunchLogsItsDate) {
    const Launch crashed = launch("crash");
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << crashed.errors;
    EXPECT_NE(crashed.errors.find("[Faultline] Warning: sigSYS handler is 'faultlineTestForeignHandler' in '"),
              std::string::npos)
        << crashed.errors;
    EXPECT_EQ(crashed.errors.find("sigSEGV handler"), std::string::npos) << "the kit's own handler was reported";
    EXPECT_EQ(crashed.errors.find("NSUncaughtExceptionHandler"), std::string::npos) << crashed.errors;
    EXPECT_NE(crashed.errors.find(kCrashHeard), std::string::npos) << crashed.errors;

    auto record = onlyRecord();
    ASSERT_TRUE(record && record->isValid());
    const pf::Value& data = record->crashData();
    EXPECT_EQ(unescaped(data["user"]["id"]), kUserIdentifier);
    EXPECT_EQ(unescaped(data["user"]["name"]), "(null)");
    EXPECT_EQ(data["user"]["email"], pf::Value("(null)"));
    EXPECT_EQ(unescaped(data["executable"]["dev_platform"]), "Unity");
    EXPECT_EQ(unescaped(data["executable"]["dev_platform_version"]), "2019.4");
    EXPECT_EQ(record->customKeys(), (std::map<std::string, std::string>{
                                        {"paid", "YES"}, {"trial", "NO"}, {"level", "-7"}, {"ratio", "0.500000"}}));
    const pf::Value& host = data["host"];
    EXPECT_EQ(host["device_orientation"], pf::Value(3));
    EXPECT_EQ(host["ui_orientation"], pf::Value(3));
    EXPECT_EQ(host["battery_level"], pf::Value("0.25"));
    EXPECT_EQ(host["charging_state"], pf::Value(2));
    EXPECT_EQ(host["is_backgrounded"], pf::Value(true));
    EXPECT_EQ(host["proximity_on"], pf::Value(false));
    // The vendor identifier the platform keeps for the home.
    const std::string vendor = readText(home_.path() + "/Library/Preferences/" + pf::Device::kIdentifierFileName);
    ASSERT_FALSE(vendor.empty());
    EXPECT_EQ(record->vendorId(), vendor);
    const auto crashedOn = record->crashedOnDate();
    ASSERT_TRUE(crashedOn);

    const Launch relaunched = launch("relaunch");
    ASSERT_TRUE(WIFEXITED(relaunched.status) && WEXITSTATUS(relaunched.status) == 0) << relaunched.errors;
    const auto crashEvent = crashEventLine(home_.path());
    ASSERT_TRUE(crashEvent);
    EXPECT_EQ(crashEvent->rfind(std::to_string(*crashedOn * 1000) + "\t", 0), 0u) << *crashEvent;

    const auto sessions = filesUnder(home_.path(), ".fl");
    ASSERT_EQ(sessions.size(), 1u);
    const std::string text = home_.path() + "/session.txt";
    const std::string decode = "protoc --proto_path='" FAULTLINE_SOURCE_ROOT "' --decode=Faultline.Session "
                               "Faultline/Session.proto < '" + sessions[0].string() + "' > '" + text + "'";
    ASSERT_EQ(pf::test::runCommand({"bash", "-c", decode}), 0);
    const std::string decoded = readText(text);
    EXPECT_NE(decoded.find("identifier: \"user \\\"7\\\" / \\303\\274\""), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("name: \"(null)\""), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("value: \"" + vendor + "\""), std::string::npos) << decoded;
}

// A second copy of the app, started while the first holds the reports, leaves the earlier
// run's record to it: converted by both, the one report would go out twice, once as invalid.
// The next launch that holds them converts it and tells of the crash.
TEST_F(FaultlineLaunchTest, ASecondCopyLeavesTheEarlierRecordToTheHolder) {
    const Launch crashed = launch("crash");
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << crashed.errors;
    const auto record = filesUnder(home_.path(), ".flrecord");
    ASSERT_EQ(record.size(), 1u);
    {
        const pf::FileLock holder((record[0].parent_path() / ".lock").string(), pf::FileLock::Wait::No);
        ASSERT_TRUE(holder.locked());
        const Launch second = launch("second");
        ASSERT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.errors;
        EXPECT_TRUE(fs::exists(record[0]));
        EXPECT_TRUE(filesUnder(home_.path(), ".fl").empty());
    }
    const Launch relaunched = launch("holder");
    ASSERT_TRUE(WIFEXITED(relaunched.status) && WEXITSTATUS(relaunched.status) == 0) << relaunched.errors;
    EXPECT_FALSE(fs::exists(record[0]));
    EXPECT_EQ(filesUnder(home_.path(), ".fl").size(), 1u);
}

// The install identifier a run makes, which its crash record carries, is on disk for the next
// run: made anew, it would count that run as a new install and part its reports from this one.
TEST_F(FaultlineLaunchTest, TheInstallIdentifierOfACrashedFirstRunIsKept) {
    const Launch crashed = launch("crash");
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << crashed.errors;
    const auto record = onlyRecord();
    ASSERT_TRUE(record && record->isValid());
    const pf::Value install = record->crashData()["identity"]["install_id"];
    ASSERT_TRUE(install.asString());
    const auto stored = pf::Plist::propertyListWithData(
        pf::FileUtil::readFile(pf::UserDefaults::standardUserDefaults().path()).value_or(pf::Data{}));
    ASSERT_TRUE(stored && stored->asDictionary());
    EXPECT_EQ((*stored)[FLCrashCapture::kInstallIdentifierKey], install);
}

TEST_F(FaultlineLaunchTest, StartReturnsWithThisSessionInTheStoresFile) {
    const Launch launched = launch("saved");
    EXPECT_TRUE(WIFEXITED(launched.status) && WEXITSTATUS(launched.status) == 0) << launched.errors;
}

TEST_F(FaultlineLaunchTest, WithCrashReportingDisabledACrashLeavesNoRecord) {
    const Launch crashed = launch("disabled");
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << crashed.errors;
    EXPECT_TRUE(filesUnder(home_.path(), ".flrecord").empty());
}

TEST_F(FaultlineLaunchTest, RangeExceptionReachesTheRecordThroughTheAbort) {
    const Launch crashed = launch("exception");
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << crashed.errors;
    EXPECT_EQ(WTERMSIG(crashed.status), SIGABRT);
    EXPECT_NE(crashed.errors.find("sigSYS handler is 'faultlineTestForeignHandler'"), std::string::npos)
        << crashed.errors;
    auto record = onlyRecord();
    ASSERT_TRUE(record && record->isValid());
    const pf::Value& exception = record->crashData()["exception"];
    EXPECT_EQ(exception["name"], pf::Value("std::out_of_range"));
    EXPECT_EQ(record->crashData()["signal"]["name"], pf::Value("SIGABRT"));
}

TEST_F(FaultlineLaunchTest, ConversionEventsGoWithTheHourlySettingsRequest) {
    fs::create_directories(home_.path() + "/Library/Preferences");
    std::ofstream(home_.path() + "/Library/Preferences/" + FLConversionTracking::kAdvertisingIdentifierFileName)
        << "6D92078A-8246-4BA4-AE5B-76104861E7DC\n";
    const Launch launched = launch("conversion", "");
    EXPECT_TRUE(WIFEXITED(launched.status) && WEXITSTATUS(launched.status) == 0) << launched.errors;
}

} // namespace
} // namespace faultline
