// pen-sim's scripts, log and exit status, with the platform's central as the other end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RadioCentral.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/PeerWait.h"
#include "tests/tools/ScriptFile.h"

namespace pf::test {
namespace {

// The script notifies on this characteristic; the central's write is logged against the one below.
const std::string kNotify = "6E400004-B5A3-F393-E0A9-E50E24DCCA9E";
const std::string kWrite = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";

// Callers declare the air and the script before the simulator, so that both are destroyed after it
// and its paths stay good while it runs.
PenSim::Options scripted(const AirProcess& air, const ScriptFile& script) {
    PenSim::Options options;
    options.airPath = air.path();
    options.scriptPath = script.path();
    return options;
}

// The two ends take turns: the script waits for a subscription, notifies once, then waits for a
// write before it quits. The doubled backslash in "hi\\x04" leaves the escape for the script's own
// reader, which makes it the byte that ends the record.
TEST(PenSimScriptTest, AScriptPlaysThePenSideOfAnExchangeAndLogsEveryFrame) {
    AirProcess air;
    ScriptFile script("# wait for a subscriber, greet it, end once it writes back\n"
                      "wait SUBSCRIBE * * " + kNotify + " 1\n"
                      "notify " + kNotify + " \"hi\\x04\"\n"
                      "wait WRITE * 1 ...\n"
                      "quit\n");
    PenSim pen(scripted(air, script));
    auto central = RadioCentral::create(air.path(), {"6E400001-B5A3-F393-E0A9-E50E24DCCA9E", kNotify, kWrite});
    ASSERT_TRUE(central->connect(false));
    ASSERT_TRUE(central->subscribe());
    // The greeting proves that the script is past its notify line before the central writes back.
    ASSERT_TRUE(central->waitForRecords(1));
    EXPECT_EQ(central->records(), std::vector<std::string>{"hi"});
    central->write({"bye\\"});
    // The write leaves on the main loop's next pass.
    std::optional<int> status;
    // Asks for the exit without blocking, again and again, because the central's write needs this
    // process's main loop to run. One long wait would hold up the very write the script is waiting
    // for.
    ASSERT_TRUE(pumpUntil([&] { return (status = pen.waitForExit(std::chrono::milliseconds(0))).has_value(); }))
        << pen.log();
    EXPECT_EQ(status, 0);
    const auto log = pen.log();
    // The one backslash sent appears in the log as \x5c, so a backslash there always begins an
    // escape.
    EXPECT_NE(log.find("\t1\t6E400001-B5A3-F393-E0A9-E50E24DCCA9E#6\t" + kWrite + "\tbye\\x5c\n"), std::string::npos)
        << log;
}

TEST(PenSimScriptTest, AFailingLineEndsTheSimulatorWithStatusOne) {
    AirProcess air;
    struct Case {
        const char* script;
        const char* logged;
    };
    // The first script has a good line before the bad one, which shows that lines are counted from
    // 1 and that the right one is named. The others fail on their first line, each in a different
    // way.
    const Case cases[] = {
        {"advertise off\nexplode\n", "# script line 2 failed: unknown command 'explode'"},
        {"wait -t 0.1 CONNECT\n", "# script line 1 failed: timed out waiting for CONNECT"},
        {"fault 2A24 melt\n", "# script line 1 failed: unknown fault 'melt'"},
        {"set 9999 x\n", "# script line 1 failed: no characteristic '9999'"},
        {"battery 101\n", "# script line 1 failed: a battery level is 0 to 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ScriptFile script(c.script);
        PenSim pen(scripted(air, script));
        // The exit is awaited before the log is searched, so the failure line has been written by
        // then.
        EXPECT_EQ(pen.waitForExit(pf::test::kPeerWait), 1);
        EXPECT_NE(pen.log().find(c.logged), std::string::npos) << pen.log();
    }
}

TEST(PenSimScriptTest, HelpDescribesTheLanguageAndTheFaults) {
    ChildProcess help({PenSim::programPath(), "--help"}, ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    // The output is read to its end before the exit is awaited. The other way round, a help text
    // larger than the pipe could block the child while the test waits for it.
    const auto text = help.readToEnd(ChildProcess::Stream::Out, pf::test::kPeerWait);
    ASSERT_TRUE(text);
    EXPECT_EQ(help.waitForExit(pf::test::kPeerWait), 0);
    for (const char* word : {"READY ADDRESS", "fault CHAR MODE", "garble", "vanish", "step [N]", "--address"}) {
        EXPECT_NE(text->find(word), std::string::npos) << word;
    }
}

// The relaying device still looking for its bridge: a SIGTERM then ends its avahi-browse too.
TEST(PenSimBridgeTest, ASigtermWhileSearchingEndsItsBrowserToo) {
    // mkdtemp writes the final name into its argument, so this has to be an array that can be
    // changed, not a pointer to a literal.
    char dirTemplate[] = "/tmp/pen-bridge-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    const std::string started = dir + "/started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    // It says its process id once the bridge reads what it prints (more than a pipe holds),
    // so the bridge is surely past starting it.
    std::ofstream(dir + "/avahi-browse") << "#!/bin/sh\n"
                                            "head -c 131072 /dev/zero\n"
                                            "echo $$ > \"$(dirname \"$0\")/started\"\n"
                                            "exec sleep 300\n";
    // The shell finds the stub only if it may be executed. Its 131072 bytes are twice the usual
    // 65536 of a Linux pipe, so it blocks until the bridge reads. The final exec keeps the process
    // id it has just written, so that id is the sleeping process itself.
    std::filesystem::permissions(dir + "/avahi-browse", std::filesystem::perms::owner_all);
    // Opened before the bridge starts and without blocking: a FIFO opened for reading would
    // otherwise wait for a writer, and the stub's own open would wait for a reader.
    const int fifo = ::open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);

    const char* path = std::getenv("PATH");
    // The stub's directory comes first in PATH, ahead of a real avahi-browse. The variable is
    // changed only around the start of the child, which keeps its own copy, and the reset below
    // restores it for this process.
    std::optional<ScopedEnv> stubFirst(std::in_place, "PATH", (dir + ":" + (path ? path : "")).c_str());
    ChildProcess bridge({PenSim::programPath(), "--kind", "kestrel-bridge", "--script", "/dev/null"},
                        ChildProcess::Output::Discard, ChildProcess::Output::Inherit);
    stubFirst.reset();
    ASSERT_TRUE(pollReadable(fifo, std::chrono::steady_clock::now() + kPeerWait));
    char text[32] = {};
    // One byte is left unread so that the zeroed array still ends the text for atoi.
    ASSERT_GT(::read(fifo, text, sizeof text - 1), 0);
    ::close(fifo);
    const pid_t browser = std::atoi(text);
    // With 0 or a negative number, kill would signal a whole group of processes, so the id is
    // checked before it is used.
    ASSERT_GT(browser, 0);

    ::kill(bridge.pid(), SIGTERM);
    EXPECT_EQ(bridge.waitForExit(kPeerWait), 0);
    // Signal 0 sends nothing and only asks whether the process exists. It is asked after the
    // bridge has exited, when its browser must be gone as well.
    const bool orphaned = ::kill(browser, 0) == 0;
    // A process left over would otherwise sleep on for up to 300 seconds after the test.
    if (orphaned) ::kill(browser, SIGKILL);
    EXPECT_FALSE(orphaned) << "avahi-browse outlived the bridge";
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace pf::test
