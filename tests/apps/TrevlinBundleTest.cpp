// The shipped app's bundle facts and trust: its version comes from the resources' Info.plist
// or from a home's override of the Info keys, and its web service ping reaches an HTTPS
// server whose authority the home installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "Classes/shell/ServerLinks.h"
#include "Classes/shell/ShellSettings.h"
#include "platform/device/Bundle.h"
#include "platform/http/HttpClient.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/ReportServer.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using namespace std::chrono_literals;

// The app reading its commands from a pipe the test holds, so that it stays until told to quit.
class PipedApp {
public:
    PipedApp(const std::string& home, std::uint16_t port) : fifo_(home + "/commands") {
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Read and write: opening does not wait for the app, and it sees no end until we close.
        fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the command pipe");
        app_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", fifo_, TREVLIN_APP,
                                     "--home", home, "--server", "127.0.0.1:" + std::to_string(port)},
            ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    }
    ~PipedApp() {
        if (fd_ >= 0) ::close(fd_);
    }

    void send(const std::string& lines) {
        if (::write(fd_, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
            throw std::runtime_error("cannot write to the command pipe");
    }
    // Quits the app: what it printed, and its exit status.
    std::pair<std::string, int> quit() {
        send("quit\n");
        ::close(fd_);
        fd_ = -1;
        auto out = app_->readToEnd(ChildProcess::Stream::Out, 60s);
        return {out.value_or("<no end>"), app_->waitForExit(10s).value_or(-1)};
    }

private:
    std::string fifo_;
    int fd_ = -1;
    std::unique_ptr<ChildProcess> app_;
};

// The first request of the maker's service with MOD=`mod`, in the order they came.
std::optional<pf::Value> serviceRequest(pf::test::ReportServer& server, const std::string& mod) {
    while (auto request = server.waitFor("/serverapp/", 20s)) {
        const pf::Value entry(*request);
        if (entry["queryItems"]["MOD"] == pf::Value(mod)) return entry;
    }
    return std::nullopt;
}

TEST(TrevlinBundleTest, TheVersionStoredAndReportedFollowsTheHomesInfoOverride) {
    pf::test::ReportServer reports;
    reports.route("/serverapp/", {{{"body", ""}}});
    pf::test::DesktopSim sim;
    const struct {
        const char* name;
        std::optional<std::string> build;  // the home's CFBundleVersion, if it overrides it
        std::string expected;
    } cases[] = {
        {"the bundle's own", std::nullopt, "1.0.0"},
        {"the home's", "9.9.9", "9.9.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::test::TempHome home;
        const std::string preferences = home.path() + "/Library/Preferences/";
        std::filesystem::create_directories(preferences);
        std::filesystem::copy_file(reports.caFile(), preferences + pf::HttpClient::kInstalledAnchorsFileName);
        if (c.build) {
            const auto bytes = pf::Plist::dataWithPropertyList(pf::Dictionary{{"CFBundleVersion", *c.build}},
                                                               pf::Plist::Format::XML);
            std::ofstream(preferences + pf::Bundle::kOverrideFileName, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        }
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setObject(reports.url(""), trevlin::ServerLinks::kServiceURLKey);
        ASSERT_TRUE(defaults.synchronize());

        PipedApp app(home.path(), sim.tcpPort());
        const auto ping = serviceRequest(reports, "LOG_DEVICE");
        const auto [out, status] = app.quit();
        EXPECT_EQ(status, 0) << out;
        ASSERT_TRUE(ping) << reports.log();
        EXPECT_EQ((*ping)["queryItems"]["VERSION"], pf::Value(c.expected));
        EXPECT_EQ((*ping)["scheme"], pf::Value("https"));

        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(defaults.stringForKey(trevlin::ShellSettings::kCurrentAppVersion), c.expected);
    }
}

} // namespace
