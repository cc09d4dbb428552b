// The shipped trevlin program with a long dock at rest: once every icon is in, the memory the
// dock keeps moves onto huge pages, where the kernel can, so that the app at rest costs the
// kernel what a small one does.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/HugePages.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using pf::test::ChildProcess;

TEST(TrevlinRestingDockTest, ALongDocksMemoryMovesOntoHugePages) {
    if (!pf::test::kernelMovesMemoryOntoHugePages()) GTEST_SKIP() << "this kernel does not move memory onto huge pages";
    constexpr int kApps = 3000;
    pf::test::TempHome home;
    pf::test::DesktopSim sim;
    const std::string script = home.path() + "/rest.script";
    std::ofstream(script) << "await connection connected\nwait 600\nquit\n";
    ChildProcess app({TREVLIN_APP, "--home", home.path() + "/app", "--server", "127.0.0.1:" + std::to_string(sim.tcpPort()),
                      "--script", script},
                     ChildProcess::Output::Capture, ChildProcess::Output::Capture);
    ASSERT_TRUE(app.waitForLine(ChildProcess::Stream::Out, "connection: connected", 60s));
    const long before = pf::test::anonHugePagesKb(app.pid());

    sim.sendApplications(kApps);
    ASSERT_TRUE(app.waitForLine(ChildProcess::Stream::Out, "dock: " + std::to_string(kApps + 1) + " icons", 120s));
    const auto settled = app.waitForLine(ChildProcess::Stream::Err, "Resident heap: ", 60s);
    ASSERT_TRUE(settled);
    const long reported = std::stol(settled->substr(settled->find("Resident heap: ") + 15)) * 1024;
    EXPECT_GE(reported, 2048) << *settled;
    EXPECT_GE(pf::test::anonHugePagesKb(app.pid()) - before, 2048);
}

} // namespace
