// DNS-SD in the test network: avahi's own tools against each other, and the simulator's
// registration. Outside the test network (scripts/testnet/run.sh) these tests skip: they
// must not announce anything on a real network.

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/DesktopSim.h"

namespace pf::test {
namespace {

using std::chrono::seconds;

bool avahiAnswers() {
    ChildProcess query({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
                        "org.freedesktop.Avahi.Server.GetState"},
                       ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    const auto reply = query.readToEnd(ChildProcess::Stream::Out, seconds(10));
    return query.waitForExit(seconds(10)) == 0 && reply && reply->find("int32 2") != std::string::npos;
}

// `avahi-browse -rp TYPE`, left running: it prints a line per event ("+" found, "=" resolved,
// "-" withdrawn), which the tests wait for. Other tests publish at the same time on the same
// daemon; a browser that ran to its end (-t) would wait for their services to resolve too.
ChildProcess browse(const std::string& type) {
    return ChildProcess({"avahi-browse", "-rp", type}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
}

class TestNetworkTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TREVLIN_TESTNET") || !avahiAnswers())
            GTEST_SKIP() << "no avahi-daemon of the test network answers; run inside "
                            "scripts/testnet/run.sh (scripts/test.sh does)";
    }

    // Each test runs in a process of its own: the process id makes its names and types its own.
    const std::string suffix_ = std::to_string(::getpid());
};

TEST_F(TestNetworkTest, ServicePublishedByAvahiPublishIsFoundByAvahiBrowse) {
    const std::string name = "trevlin-probe-" + suffix_;
    const std::string type = "_tn" + suffix_ + "._tcp";
    ChildProcess watch = browse(type);
    ChildProcess publish({"avahi-publish", "-s", name, type, "4711"}, ChildProcess::Output::Discard,
                         ChildProcess::Output::Capture);
    ASSERT_TRUE(publish.waitForLine(ChildProcess::Stream::Err, "Established under name", seconds(10)));

    EXPECT_TRUE(watch.waitForLine(ChildProcess::Stream::Out,
                                  "=;lo;IPv4;" + name + ";" + type + ";local;trevlin-testnet.local;127.0.0.1;4711;",
                                  seconds(20)));
}

TEST_F(TestNetworkTest, SimulatorIsRegisteredUnderItsNameAndPortWhileItRuns) {
    // The simulator's type is the app's; its name is this test's own.
    ChildProcess watch = browse("_mobileremote._tcp");
    DesktopSim::Options options;
    options.registerDnssd = true;
    options.computerName = "sim-" + suffix_;
    auto sim = std::make_unique<DesktopSim>(options);
    const std::string entry = ";lo;IPv4;" + options.computerName + ";_mobileremote._tcp;local";

    EXPECT_TRUE(watch.waitForLine(ChildProcess::Stream::Out,
                                  "=" + entry + ";trevlin-testnet.local;127.0.0.1;" + std::to_string(sim->tcpPort()) + ";",
                                  seconds(20)));
    // The withdrawal follows when the simulator ends.
    ASSERT_EQ(sim->quit(), 0);
    EXPECT_TRUE(watch.waitForLine(ChildProcess::Stream::Out, "-" + entry, seconds(10)));
}

} // namespace
} // namespace pf::test
