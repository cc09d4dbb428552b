// The bridge peer (pen-sim --kind kestrel-bridge) finding the bridge in avahi-browse's output.
// A stand-in avahi-browse writes its whole answer at once, as the real one does from the
// daemon's cache when many bridges are announced, then stays open as the real one does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace kestrel {
namespace {

using pf::test::ChildProcess;

TEST(BridgePeerFind, TheBridgeIsFoundWhereverItsLineIsInOneBurstOfOutput) {
    pf::test::TempHome home;
    const std::string browse = home.path() + "/avahi-browse";
    std::ofstream(browse) << "#!/bin/sh\n"
                             "printf '%s\\n' \\\n"
                             "  '+;lo;IPv4;Other\\032Bridge;_nwkestrelbridge._udp;local' \\\n"
                             "  '+;lo;IPv4;Studio\\032Bridge;_nwkestrelbridge._udp;local' \\\n"
                             "  '=;lo;IPv6;Studio\\032Bridge;_nwkestrelbridge._udp;local;h.local;::1;4343;' \\\n"
                             "  '=;lo;IPv4;Other\\032Bridge;_nwkestrelbridge._udp;local;h.local;127.0.0.1;5001;' \\\n"
                             "  '=;lo;IPv4;Studio\\032Bridge;_nwkestrelbridge._udp;local;h.local;127.0.0.1;4242;'\n"
                             "exec sleep 600\n";
    ASSERT_EQ(::chmod(browse.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    pf::test::ScopedEnv searched("PATH", (home.path() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    const std::string script = home.path() + "/nothing.script";
    std::ofstream(script) << "# found is enough\n";

    ChildProcess peer({pf::test::PenSim::programPath(), "--kind", "kestrel-bridge", "--service", "Studio Bridge",
                       "--timeout", "20", "--script", script},
                      ChildProcess::Output::Capture, ChildProcess::Output::Capture);
    const auto ready = peer.waitForLine(ChildProcess::Stream::Out, "READY", 30s);
    ASSERT_TRUE(ready) << peer.readToEnd(ChildProcess::Stream::Err, 1s).value_or("");
    EXPECT_EQ(*ready, "READY 127.0.0.1 4242");
    EXPECT_EQ(peer.waitForExit(30s), 0);
}

}  // namespace
}  // namespace kestrel
