// scripts/try.sh, the README's command for trying the app by hand, on the binaries built here:
// commands typed on its standard input reach the app, which answers the simulated computer's
// password prompt and logs in, and when the app ends nothing is left behind. Inside the test
// network only: the script's simulator registers itself by DNS-SD.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

#if !defined(TREVLIN_SOURCE_DIR) || !defined(TREVLIN_BUILD_DIR)
#error "TREVLIN_SOURCE_DIR and TREVLIN_BUILD_DIR must name the source tree and this build"
#endif

namespace pf::test {
namespace {

using std::chrono::seconds;

bool listensOnLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string firstMatch(const std::string& text, const char* pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

TEST(TryScriptTest, PassesTypedCommandsToTheAppAndCleansUpAfterIt) {
    if (!std::getenv("TREVLIN_TESTNET")) GTEST_SKIP() << "runs inside scripts/testnet/run.sh (scripts/test.sh does)";
    TempHome dir;
    const std::string name = "try-" + std::to_string(::getpid());
    const std::string input = dir.path() + "/typed";
    std::ofstream(input) << "await alert For: " << name
                         << "\npassword secret\nawait connection connected\nquit\n";

    ChildProcess tryScript({"bash", "-c", "exec bash \"$0\" --build-dir \"$1\" --name \"$2\" --password secret <\"$3\"",
                            std::string(TREVLIN_SOURCE_DIR) + "/scripts/try.sh", TREVLIN_BUILD_DIR, name, input},
                           ChildProcess::Output::Capture, ChildProcess::Output::Capture);
    const auto out = tryScript.readToEnd(ChildProcess::Stream::Out, seconds(60)).value_or("<no end>");
    const auto err = tryScript.readToEnd(ChildProcess::Stream::Err, seconds(5)).value_or("");

    EXPECT_EQ(tryScript.waitForExit(seconds(10)), 0) << out << err;
    // The computer asked for its password and the login carried it; the records come after the
    // app's output.
    const auto records = out.find("== records the computer received");
    ASSERT_NE(records, std::string::npos) << out << err;
    EXPECT_NE(out.find("tcp: CONNECT | ***", records), std::string::npos) << out;
    // Nothing left behind: the simulator no longer listens, the temporary home is gone.
    const auto port = firstMatch(out, R"(listens on 127\.0\.0\.1:(\d+))");
    ASSERT_FALSE(port.empty()) << out;
    EXPECT_FALSE(listensOnLoopback(std::stoi(port)));
    const auto home = firstMatch(out, R"(the app's home is (\S+))");
    ASSERT_FALSE(home.empty()) << out;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home).parent_path())) << home;
}

} // namespace
} // namespace pf::test
