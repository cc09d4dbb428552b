// DNS-SD in the test network: avahi's own tools against each other, and the simulator's
// registration. Outside the test network (scripts/testnet/run.sh) these tests skip: they
// must not announce anything on a real network.

#include <unistd.h>

#include <cstdlib>
#include <sstream>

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

// The resolved lines ("=;...") that `avahi-browse -rpt` prints for the service type.
std::vector<std::string> browseResolved() {
    ChildProcess browse({"avahi-browse", "-rpt", "_mobileremote._tcp"}, ChildProcess::Output::Capture,
                        ChildProcess::Output::Discard);
    const auto out = browse.readToEnd(ChildProcess::Stream::Out, seconds(20));
    EXPECT_TRUE(out) << "avahi-browse did not finish";
    std::vector<std::string> resolved;
    std::istringstream stream(out.value_or(""));
    for (std::string line; std::getline(stream, line);)
        if (line.rfind("=;", 0) == 0) resolved.push_back(line);
    return resolved;
}

bool anyContains(const std::vector<std::string>& lines, const std::string& fragment) {
    for (const auto& line : lines)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

class TestNetworkTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TREVLIN_TESTNET") || !avahiAnswers())
            GTEST_SKIP() << "no avahi-daemon of the test network answers; run inside "
                            "scripts/testnet/run.sh (scripts/test.sh does)";
    }

    const std::string suffix_ = std::to_string(::getpid());
};

TEST_F(TestNetworkTest, ServicePublishedByAvahiPublishIsFoundByAvahiBrowse) {
    const std::string name = "trevlin-probe-" + suffix_;
    ChildProcess publish({"avahi-publish", "-s", name, "_mobileremote._tcp", "4711"}, ChildProcess::Output::Discard,
                         ChildProcess::Output::Capture);
    ASSERT_TRUE(publish.waitForLine(ChildProcess::Stream::Err, "Established under name", seconds(10)));

    const auto found = browseResolved();
    EXPECT_TRUE(anyContains(found, ";lo;IPv4;" + name + ";_mobileremote._tcp;local;trevlin-testnet.local;127.0.0.1;4711;"))
        << testing::PrintToString(found);
}

TEST_F(TestNetworkTest, SimulatorIsRegisteredUnderItsNameAndPortWhileItRuns) {
    DesktopSim::Options options;
    options.registerDnssd = true;
    options.computerName = "sim-" + suffix_;
    auto sim = std::make_unique<DesktopSim>(options);
    const std::string entry = ";lo;IPv4;" + options.computerName + ";_mobileremote._tcp;local";

    const auto found = browseResolved();
    EXPECT_TRUE(anyContains(found, entry + ";trevlin-testnet.local;127.0.0.1;" + std::to_string(sim->tcpPort()) + ";"))
        << testing::PrintToString(found);

    // A browser that stays on reports the withdrawal when the simulator ends.
    ChildProcess watch({"avahi-browse", "-p", "_mobileremote._tcp"}, ChildProcess::Output::Capture,
                       ChildProcess::Output::Discard);
    ASSERT_TRUE(watch.waitForLine(ChildProcess::Stream::Out, "+" + entry, seconds(10)));
    ASSERT_EQ(sim->quit(), 0);
    EXPECT_TRUE(watch.waitForLine(ChildProcess::Stream::Out, "-" + entry, seconds(10)));
}

} // namespace
} // namespace pf::test
