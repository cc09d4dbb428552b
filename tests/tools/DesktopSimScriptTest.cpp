// Scripts, the log, the control language's errors and the ways the simulator ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SimControl.h"
#include "tests/support/PeerWait.h"
#include "tests/tools/LoopbackClient.h"
#include "tests/tools/ScriptFile.h"

namespace pf::test {
namespace {

using Record = std::vector<std::string>;

// A trailing newline adds no empty last line, while text after the last newline counts as a line:
// "a\nb" and "a\nb\n" both give two.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

TEST(DesktopSimScriptTest, RunsAnExchangeAndLogsItOneLinePerItem) {
    // In this raw string \x04 reaches the simulator as four characters, and its own parser turns
    // them into one byte. The byte 0x04 also ends records on the wire, so the file shows that data
    // may contain it.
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
    // The login reply comes before the script's greeting because the script waits for CONNECT
    // before it sends anything.
    ASSERT_EQ(client.readRecord().value().at(1), "YES");
    EXPECT_EQ(client.readRecord(), (Record{"MESSAGE", "hello there"}));
    // The script's `*` has to match this field although it is a single control byte.
    client.sendRecord({"CLICK", "1", "\x1d"});
    // The size is 3 because a, the byte 0x04 and b are counted after unescaping. The expected
    // literal is split before b, which would otherwise be read as a further hex digit.
    EXPECT_EQ(client.readThrough("$$FILEEND$$"), "$$FILEINFO$$note.txt\x1e" "3$$FILESTART$$a\x04" "b$$FILEEND$$");
    // The script's close ends only the simulator's sending side. The client reads the end of the
    // stream here and can still deliver BYE, which lets the script go on to quit.
    EXPECT_EQ(client.readEnd(), 0);
    client.sendRecord({"BYE"});
    ASSERT_EQ(sim.waitForExit(pf::test::kPeerWait), 0);

    const auto log = lines(sim.log());
    // The size is asserted first because the comparison below starts at the second element.
    ASSERT_EQ(log.size(), 9u) << sim.log();
    // The client's port differs from run to run, so this line is compared by its beginning only.
    EXPECT_EQ(log[0].rfind("# tcp connection from 127.0.0.1 port ", 0), 0u);
    // The password is logged as ***, never as the "pw" that was sent, and the control byte as the
    // four characters \x1d, which keeps every item on one line.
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

// `status` is the exit status of the simulator and `logged` a piece of text that its log must
// contain.
struct EndCase {
    const char* name;
    const char* script;  // nullptr: a script path where no file is
    int status;
    const char* logged;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DesktopSimScriptEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(DesktopSimScriptEndTest, EndsTheSimulatorWithTheScriptsOutcome) {
    ScriptFile script(GetParam().script ? GetParam().script : "");
    DesktopSim::Options options;
    // The script file exists in either case; the added suffix makes a path beside it where nothing
    // is.
    options.scriptPath = GetParam().script ? script.path() : script.path() + ".missing";
    DesktopSim sim(options);

    EXPECT_EQ(sim.waitForExit(pf::test::kPeerWait), GetParam().status);
    EXPECT_NE(sim.log().find(GetParam().logged), std::string::npos) << sim.log();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DesktopSimScriptEndTest,
    testing::Values(EndCase{"Quit", "pause 0\nquit\nsend NEVER\n", 0, ""},
                    EndCase{"WaitTimesOut", "wait -t 0.1 NEVER\n", 1,
                            "# script line 1 failed: timed out after 0.1s waiting for NEVER"},
                    EndCase{"UnknownCommand", "\nfrobnicate\n", 1, "# script line 2 failed: unknown command"},
                    EndCase{"LineBreaksAFormat", "presentation Show 1\nslide 1 T N 0x-1\nquit\n", 1,
                            "# script line 2 failed: "},
                    EndCase{"NotUtf8", "send caf\xe9\nquit\n", 1, "# script failed: 'utf-8' codec"},
                    EndCase{"Missing", nullptr, 1, "# script failed: [Errno 2] No such file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopSimScriptTest, ALineThatSendsWaitsForTheAppToConnect) {
    ScriptFile script("send MESSAGE early\nwait HELLO\nquit\n");
    DesktopSim::Options options;
    options.scriptPath = script.path();
    DesktopSim sim(options);

    // Waiting, not failed: the log says what for, and the simulator still runs.
    ASSERT_TRUE(pumpUntil([&] { return sim.log().find("# no open connection: waiting for one") != std::string::npos; }))
        << sim.log();
    // A wait of zero only asks whether the process has ended; nullopt means that it is still
    // running.
    EXPECT_EQ(sim.waitForExit(std::chrono::milliseconds(0)), std::nullopt) << sim.log();

    LoopbackClient client(sim.tcpPort());
    // Connecting is enough to release the waiting line: the client has sent nothing yet, not even
    // a login.
    EXPECT_EQ(client.readRecord(), (Record{"MESSAGE", "early"}));
    client.sendRecord({"HELLO"});
    EXPECT_EQ(sim.waitForExit(pf::test::kPeerWait), 0) << sim.log();
}

struct ErrorCase {
    const char* name;
    const char* line;
    const char* message;
    const char* before = nullptr;  // a line answered first
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class DesktopSimControlErrorTest : public testing::TestWithParam<ErrorCase> {};

// An error answer reaches the test as a std::runtime_error thrown by command().
TEST_P(DesktopSimControlErrorTest, AnswersAnError) {
    DesktopSim sim;
    if (GetParam().before) sim.command(GetParam().before);
    try {
        sim.command(GetParam().line);
        // FAIL records the failure and returns from the test, so it is not caught by the handler
        // below.
        FAIL() << "no error for: " << GetParam().line;
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
    // The simulator must still answer after the error, and the failed line must not have left a
    // received item behind.
    EXPECT_TRUE(sim.command("received").empty());
}

// Unlike a script, the control socket does not wait for a client: `send` without one is an error
// at once. LongPause is one second above its limit of 60. PictureOfNegativeHeight first opens a
// presentation, so that the error comes from the size 0x-1 and not from the missing presentation.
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
                    ErrorCase{"WindowWithoutId", "app-windows 1 Draft", "expected TITLE,ID"},
                    ErrorCase{"PictureOfNegativeHeight", "slide 1 T N 0x-1", "out of range", "presentation Show 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A UNIX-socket client of the control language, with no framing of its own beyond lines.
class ControlClient {
public:
    // A failed connect does not fail the test here; the caller has to check connected() before it
    // writes or reads.
    explicit ControlClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~ControlClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // True only if the whole text was taken in one send; a partial send counts as failure.
    // MSG_NOSIGNAL keeps a closed peer from ending the test program.
    bool write(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything read until `count` answers have ended ("ok" or "error ..." lines), or what
    // came before the deadline.
    std::string readAnswers(int count, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        // The whole text is counted again on every pass, since one read may bring several answers
        // or only part of one.
        while (ended(text) < count && pollReadable(fd_, deadline)) {
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // An end of stream or an error stops the reading, and the caller still gets the text
            // that came before it, which shows up in a failed comparison.
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    // The data lines of an answer are passed over; just the closing lines count. For "x\nok\nerror
    // y\n" the result is 2.
    static int ended(const std::string& text) {
        int count = 0;
        for (const auto& line : lines(text)) count += line == "ok" || line.rfind("error ", 0) == 0;
        return count;
    }
    int fd_;
    bool connected_ = false;
};

// The process id keeps test programs running side by side apart, and `what` keeps the tests of one
// program apart. The path stays short because a UNIX socket address has little room for it.
std::string controlPath(const char* what) {
    return "/tmp/desktop-sim-" + std::string(what) + "-" + std::to_string(::getpid());
}

TEST(DesktopSimControlTest, AnswersEachOfSeveralLinesSentAtOnceInOrder) {
    const std::string control = controlPath("batch");
    // Port 0 lets the system pick a free one. This test starts the program itself instead of using
    // DesktopSim, so that it can choose the control path and talk to the socket directly.
    ChildProcess sim({DesktopSim::programPath(), "--port", "0", "--no-dnssd", "--control", control},
                     ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    // The client tries to connect just once, so it must not start before the simulator has said
    // that it is ready.
    ASSERT_TRUE(sim.waitForLine(ChildProcess::Stream::Out, "READY tcp=", pf::test::kPeerWait));
    ControlClient client(control);
    ASSERT_TRUE(client.connected());

    // One write carries five lines, so the simulator has to split what it reads. Two of them fail,
    // which must not stop the later ones from being answered.
    ASSERT_TRUE(client.write("has NEVER\nfrobnicate\nsend A\ntree-dir /Users/ann\nhas NEVER ...\n"));

    EXPECT_EQ(client.readAnswers(5, pf::test::kPeerWait),
              "ok\nerror unknown command 'frobnicate'\nerror no open connection\nok\nok\n");
}

TEST(DesktopSimEndTest, WithoutAnAvahiDaemonSaysSoAndHowToGoOn) {
    // No system bus there: avahi-publish finds no daemon at once.
    ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    // Leaving out --no-dnssd is what makes the simulator turn to the Avahi daemon.
    ChildProcess sim({DesktopSim::programPath(), "--port", "0", "--name", "no-daemon-" + std::to_string(::getpid())},
                     ChildProcess::Output::Capture, ChildProcess::Output::Capture);

    // Failing to start gives status 2, while a failed script gives 1.
    EXPECT_EQ(sim.waitForExit(pf::test::kPeerWait), 2);
    const auto out = sim.readToEnd(ChildProcess::Stream::Out, std::chrono::seconds(5)).value_or("");
    const auto err = sim.readToEnd(ChildProcess::Stream::Err, std::chrono::seconds(5)).value_or("");
    // Without its announcement the simulator must not claim to be ready, as a caller waiting for
    // READY would go on.
    EXPECT_EQ(out.find("READY"), std::string::npos) << out;
    for (const char* said : {"Daemon not running", "--no-dnssd", "scripts/testnet/run.sh"})
        EXPECT_NE(err.find(said), std::string::npos) << said << " not in: " << err;
    EXPECT_EQ(err.find("within"), std::string::npos) << "blames a time-out it did not wait for: " << err;
}

TEST(DesktopSimEndTest, EndsCleanlyOnSigtermAndRemovesItsControlSocket) {
    const std::string control = controlPath("end");
    ChildProcess sim({DesktopSim::programPath(), "--port", "0", "--no-dnssd", "--control", control},
                     ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    ASSERT_TRUE(sim.waitForLine(ChildProcess::Stream::Out, "READY tcp=", pf::test::kPeerWait));
    // Checking that the socket exists now gives the later check of its absence a meaning.
    EXPECT_TRUE(std::filesystem::is_socket(control));

    ::kill(sim.pid(), SIGTERM);

    // The status is 0 because the simulator handles SIGTERM and exits by itself; a process killed
    // by the signal would have no exit status of its own.
    EXPECT_EQ(sim.waitForExit(pf::test::kPeerWait), 0);
    EXPECT_FALSE(std::filesystem::exists(control));
}

TEST(DesktopSimEndTest, OutlivesAResetWhileAnsweringTheRecordsOfOneRead) {
    // The log goes to a pipe this test leaves unread, so that the simulator blocks on the long
    // first record's line until the login and folder request behind it have met the reset.
    const std::string control = controlPath("reset");
    ChildProcess sim({DesktopSim::programPath(), "--port", "0", "--no-dnssd", "--control", control},
                     ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    const auto ready = sim.waitForLine(ChildProcess::Stream::Out, "READY tcp=", pf::test::kPeerWait);
    ASSERT_TRUE(ready);
    // The number starts after the first equals sign and std::stoi stops at the first character
    // that is not a digit, so "READY tcp=40001 ..." would give 40001.
    const auto port = static_cast<std::uint16_t>(std::stoi(ready->substr(ready->find('=') + 1)));
    SimControl commands;
    ASSERT_TRUE(commands.connect(control));
    // Without a tree the folder request would get no answer. With one, both records behind the
    // long one make the simulator send, which is what has to meet the reset.
    commands.command("desktop-sim", "tree-dir /Users/ann", pf::test::kPeerWait);

    {
        LoopbackClient app(port);
        // A control byte takes four characters in the log, so 20000 of them make a line of 80000,
        // more than the 65536 bytes a Linux pipe holds by default. All three records go out in one
        // write, to be available to a single read.
        app.write("FILL\x1e" + std::string(20000, '\x01') + "\x04" +
                  LoopbackClient::join({"CONNECT", "", "id", "Test Phone"}) + "\x04" +
                  LoopbackClient::join({"GETFOLDERPATH", "/Users/ann"}) + "\x04");
        // The reset has to come while the simulator is still blocked on its log, thus before the
        // test reads from the pipe again.
        app.reset();
    }
    // Waiting for this line also drains the pipe, which releases the simulator to answer the
    // remaining records on the dead connection.
    ASSERT_TRUE(sim.waitForLine(ChildProcess::Stream::Out, "# tcp connection send error", pf::test::kPeerWait));

    // An answer on the control socket shows that the send error ended only the connection.
    ASSERT_NO_THROW(commands.command("desktop-sim", "received", pf::test::kPeerWait));
    // The lost connection must also have made room for a new one, whose login is accepted as
    // usual.
    LoopbackClient again(port);
    again.sendRecord({"CONNECT", "", "id", "Test Phone"});
    const auto reply = again.readRecord();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at(1), "YES");
    EXPECT_EQ(sim.waitForExit(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(DesktopSimEndTest, RefusesAPortWithoutRoomForItsUdpPort) {
    // 65535 is a valid TCP port by itself and exceeds the highest permitted value by exactly one,
    // so this tests the edge of the range.
    ChildProcess sim({DesktopSim::programPath(), "--port", "65535", "--no-dnssd"},
                     ChildProcess::Output::Discard, ChildProcess::Output::Capture);

    EXPECT_EQ(sim.waitForExit(pf::test::kPeerWait), 2);
    EXPECT_NE(sim.readToEnd(ChildProcess::Stream::Err, std::chrono::seconds(5)).value_or("").find(
                  "--port must be between 0 and 65534"),
              std::string::npos);
}

TEST(DesktopSimEndTest, SaysWhenItsPortIsTaken) {
    // A port held by a listener of this test.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed sin_port asks the kernel for any free port, so the test does not depend on a
    // fixed number being available.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads the room from this variable and writes the real length back. Its call
    // fills in the port that the kernel chose.
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening matters: on Linux a socket that is only bound may share its port if both sides set
    // SO_REUSEADDR, but a listening one may not.
    ASSERT_EQ(::listen(holder, 1), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    // sin_port is in network byte order and has to be converted before it is written as a decimal
    // argument.
    ChildProcess sim({DesktopSim::programPath(), "--port", std::to_string(ntohs(address.sin_port)), "--no-dnssd"},
                     ChildProcess::Output::Discard, ChildProcess::Output::Capture);

    EXPECT_EQ(sim.waitForExit(pf::test::kPeerWait), 2);
    const auto err = sim.readToEnd(ChildProcess::Stream::Err, std::chrono::seconds(5)).value_or("");
    EXPECT_NE(err.find("Address already in use"), std::string::npos) << err;
    // The message must also offer a way on, which is to let the system choose the port.
    EXPECT_NE(err.find("--port 0"), std::string::npos) << err;
    // Python begins the report of an uncaught exception with this word, so its absence shows that
    // the error was caught and put into a message.
    EXPECT_EQ(err.find("Traceback"), std::string::npos) << err;
    ::close(holder);
}

} // namespace
} // namespace pf::test
