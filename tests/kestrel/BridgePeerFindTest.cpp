// The bridge peer (pen-sim --kind kestrel-bridge) finding the bridge in avahi-browse's output.
// A stand-in avahi-browse writes the answers, as the real one does from the daemon's cache,
// then stays open as the real one does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tests/kestrel/UdpTestPeer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace kestrel {
namespace {

using pf::test::ChildProcess;

class BridgePeerFind : public testing::Test {
protected:
    // avahi-browse, first on the path, runs the shell `body`.
    void browseAnswers(const std::string& body) {
        const std::string browse = home_.path() + "/avahi-browse";
        std::ofstream(browse) << "#!/bin/sh\n" << body << "exec sleep 600\n";
        ASSERT_EQ(::chmod(browse.c_str(), 0755), 0);
        const char* path = std::getenv("PATH");
        path_ = std::make_unique<pf::test::ScopedEnv>(
            "PATH", (home_.path() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    }

    // The relay looking for "Studio Bridge", running `script` (then serving `control` when given).
    std::unique_ptr<ChildProcess> startRelay(const std::string& script, const std::string& control = "") {
        const std::string file = home_.path() + "/relay.script";
        std::ofstream(file) << script;
        std::vector<std::string> argv{pf::test::PenSim::programPath(), "--kind", "kestrel-bridge", "--service",
                                      "Studio Bridge", "--timeout", "20", "--script", file};
        if (!control.empty()) argv.insert(argv.end(), {"--control", control});
        return std::make_unique<ChildProcess>(argv, ChildProcess::Output::Capture, ChildProcess::Output::Capture);
    }

    static std::string resolved(std::uint16_t port) {
        return "'=;lo;IPv4;Studio\\032Bridge;_nwkestrelbridge._udp;local;h.local;127.0.0.1;" + std::to_string(port) +
               ";'";
    }

    pf::test::TempHome home_;
    std::unique_ptr<pf::test::ScopedEnv> path_;
};

TEST_F(BridgePeerFind, TheBridgeIsFoundWhereverItsLineIsInOneBurstOfOutput) {
    browseAnswers("printf '%s\\n' \\\n"
                  "  '+;lo;IPv4;Other\\032Bridge;_nwkestrelbridge._udp;local' \\\n"
                  "  '+;lo;IPv4;Studio\\032Bridge;_nwkestrelbridge._udp;local' \\\n"
                  "  '=;lo;IPv6;Studio\\032Bridge;_nwkestrelbridge._udp;local;h.local;::1;4343;' \\\n"
                  "  '=;lo;IPv4;Other\\032Bridge;_nwkestrelbridge._udp;local;h.local;127.0.0.1;5001;' \\\n"
                  "  " + resolved(4242) + "\n");
    const auto peer = startRelay("# found is enough\n");
    const auto ready = peer->waitForLine(ChildProcess::Stream::Out, "READY", 30s);
    ASSERT_TRUE(ready) << peer->readToEnd(ChildProcess::Stream::Err, 1s).value_or("");
    EXPECT_EQ(*ready, "READY 127.0.0.1 4242");
    EXPECT_EQ(peer->waitForExit(30s), 0);
}

// A bridge that has just gone is still in the daemon's cache for a second, so the relay may
// first find it there; once the name resolves to the bridge that replaced it, the relay's
// lines go there, and the pen it connected is connected again.
TEST_F(BridgePeerFind, TheRelayFollowsItsBridgeToANewAddress) {
    const test::UdpTestPeer gone;
    const test::UdpTestPeer replacement;
    const std::string next = home_.path() + "/next";
    ASSERT_EQ(::mkfifo(next.c_str(), 0600), 0);
    browseAnswers("printf '%s\\n' " + resolved(gone.port()) + "\n" +
                  "read line < '" + next + "'\n" +
                  "printf '%s\\n' '-;lo;IPv4;Studio\\032Bridge;_nwkestrelbridge._udp;local' " +
                  resolved(replacement.port()) + "\n");
    const std::string control = home_.path() + "/relay.control";
    const auto peer = startRelay("connect\n", control);
    ASSERT_TRUE(peer->waitForLine(ChildProcess::Stream::Out, "SENT connect", 30s))
        << peer->readToEnd(ChildProcess::Stream::Err, 1s).value_or("");
    const std::string connect("\x06\0\0\0\0\0\0\0\0\0\0\0", 12);
    EXPECT_EQ(gone.receive(), connect);

    std::ofstream(next) << "moved\n";
    EXPECT_TRUE(peer->waitForLine(ChildProcess::Stream::Out, "BRIDGE 127.0.0.1 " + std::to_string(replacement.port()),
                                  30s));
    EXPECT_EQ(replacement.receive(), connect);
    EXPECT_FALSE(gone.receive(0));
}

}  // namespace
}  // namespace kestrel
