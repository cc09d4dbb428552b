// Scripts, the log, the control language's errors and the ways the simulator ends.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/DesktopSim.h"
#include "tests/tools/LoopbackClient.h"

namespace pf::test {
namespace {

using Record = std::vector<std::string>;

class ScriptFile {
public:
    explicit ScriptFile(const std::string& text) {
        char name[] = "/tmp/desktop-sim-script-XXXXXX";
        const int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = name;
        std::ofstream(path_) << text;
    }
    ~ScriptFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

TEST(DesktopSimScriptTest, RunsAnExchangeAndLogsItOneLinePerItem) {
    ScriptFile script(R"(# log in, greet, wait for a click, send a file, end in order
wait CONNECT ...
send MESSAGE "hello there"
wait CLICK 1 *
file "note.txt" "a\x04b"
close
wait BYE
quit
)");
    DesktopSim::Options options;
    options.scriptPath = script.path();
    DesktopSim sim(options);
    LoopbackClient client(sim.tcpPort());

    client.sendRecord({"CONNECT", "pw", "id", "Test Phone", "2", "2"});
    ASSERT_EQ(client.readRecord().value().at(1), "YES");
    EXPECT_EQ(client.readRecord(), (Record{"MESSAGE", "hello there"}));
    client.sendRecord({"CLICK", "1", "\x1d"});
    EXPECT_EQ(client.readThrough("$$FILEEND$$"), "$$FILEINFO$$note.txt\x1e" "3$$FILESTART$$a\x04" "b$$FILEEND$$");
    EXPECT_EQ(client.readEnd(), 0);
    client.sendRecord({"BYE"});
    ASSERT_EQ(sim.waitForExit(std::chrono::seconds(10)), 0);

    const auto log = lines(sim.log());
    ASSERT_EQ(log.size(), 9u) << sim.log();
    EXPECT_EQ(log[0].rfind("# tcp connection from 127.0.0.1 port ", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()),
              (std::vector<std::string>{"tcp\tCONNECT\t***\tid\tTest Phone\t2\t2",
                                        "# login accepted",
                                        "# sent tcp\tMESSAGE\thello there",
                                        "tcp\tCLICK\t1\t\\x1d",
                                        "# sent tcp-file\tnote.txt\t3",
                                        "# tcp connection shut down for writing",
                                        "tcp\tBYE",
                                        "# tcp connection closed at exit"}))
        << sim.log();
}

struct EndCase {
    const char* name;
    const char* script;
    int status;
    const char* logged;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DesktopSimScriptEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(DesktopSimScriptEndTest, EndsTheSimulatorWithTheScriptsOutcome) {
    ScriptFile script(GetParam().script);
    DesktopSim::Options options;
    options.scriptPath = script.path();
    DesktopSim sim(options);

    EXPECT_EQ(sim.waitForExit(std::chrono::seconds(10)), GetParam().status);
    EXPECT_NE(sim.log().find(GetParam().logged), std::string::npos) << sim.log();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DesktopSimScriptEndTest,
    testing::Values(EndCase{"Quit", "pause 0\nquit\nsend NEVER\n", 0, ""},
                    EndCase{"WaitTimesOut", "wait -t 0.1 NEVER\n", 1,
                            "# script line 1 failed: timed out after 0.1s waiting for NEVER"},
                    EndCase{"SendWithoutClient", "# nobody has connected\nsend MESSAGE hi\n", 1,
                            "# script line 2 failed: no open connection"},
                    EndCase{"UnknownCommand", "\nfrobnicate\n", 1, "# script line 2 failed: unknown command"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    const char* line;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class DesktopSimControlErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(DesktopSimControlErrorTest, AnswersAnError) {
    DesktopSim sim;
    try {
        sim.command(GetParam().line);
        FAIL() << "no error for: " << GetParam().line;
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
    EXPECT_TRUE(sim.command("received").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DesktopSimControlErrorTest,
    testing::Values(ErrorCase{"Unknown", "frobnicate", "unknown command 'frobnicate'"},
                    ErrorCase{"SendNothing", "send", "send needs at least one field"},
                    ErrorCase{"SendWithoutClient", "send A", "no open connection"},
                    ErrorCase{"FileWithoutData", "file onlyname", "usage: file NAME DATA"},
                    ErrorCase{"BadEscape", "send \"\\xZZ\"", "bad escape"},
                    ErrorCase{"OpenQuote", "send \"unclosed", "No closing quotation"},
                    ErrorCase{"LongPause", "pause 61", "between 0 and 60"},
                    ErrorCase{"EmptyPattern", "wait", "empty pattern"},
                    ErrorCase{"WaitTimesOut", "wait -t 0.05 NEVER", "timed out"},
                    ErrorCase{"DropWithArgument", "drop now", "drop takes no arguments"},
                    ErrorCase{"AppWithoutKey", "app-list Mail,1", "expected NAME,RUNNING,KEY"},
                    ErrorCase{"IconTooLarge", "app-icons Mail,key,2000", "between 1 and 1024"},
                    ErrorCase{"WindowWithoutId", "app-windows 1 Draft", "expected TITLE,ID"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopSimEndTest, EndsCleanlyOnSigtermAndRemovesItsControlSocket) {
    const std::string control = "/tmp/desktop-sim-end-" + std::to_string(::getpid());
    ChildProcess sim({DesktopSim::programPath(), "--port", "0", "--no-dnssd", "--control", control},
                     ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    ASSERT_TRUE(sim.waitForLine(ChildProcess::Stream::Out, "READY tcp=", std::chrono::seconds(10)));
    EXPECT_TRUE(std::filesystem::is_socket(control));

    ::kill(sim.pid(), SIGTERM);

    EXPECT_EQ(sim.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(std::filesystem::exists(control));
}

TEST(DesktopSimEndTest, RefusesAPortWithoutRoomForItsUdpPort) {
    ChildProcess sim({DesktopSim::programPath(), "--port", "65535", "--no-dnssd"},
                     ChildProcess::Output::Discard, ChildProcess::Output::Capture);

    EXPECT_EQ(sim.waitForExit(std::chrono::seconds(10)), 2);
    EXPECT_NE(sim.readToEnd(ChildProcess::Stream::Err, std::chrono::seconds(5)).value_or("").find(
                  "--port must be between 0 and 65534"),
              std::string::npos);
}

} // namespace
} // namespace pf::test
