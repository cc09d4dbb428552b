// Start-up: from starting the real trevlin program against the desktop-server simulator to
// its "connection: connected" line, the script being "await connection connected" then
// "quit". The reference, started in the same iteration, is `trevlin --help` run to its exit:
// the cost of starting the program at all. "vs_reference" is the first over the second.
// The first run (not timed) makes the home, so the timed runs start as a returning user's.
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"

#include "bench/BenchSupport.h"

namespace {

using pf::test::ChildProcess;
using namespace std::chrono_literals;

// Starts the program and returns once it has printed its connected line; the process ends
// on its own ("quit") and is reaped outside the timed part.
bench::Steady::duration startToConnected(const std::vector<std::string>& argv) {
    const auto start = bench::Steady::now();
    ChildProcess app(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    if (!app.waitForLine(ChildProcess::Stream::Out, "connection: connected", 20s)) {
        throw std::runtime_error("trevlin did not connect");
    }
    const auto connected = bench::Steady::now();
    if (app.waitForExit(10s) != 0) throw std::runtime_error("trevlin did not quit cleanly");
    return connected - start;
}

bench::Steady::duration helpToExit() {
    const auto start = bench::Steady::now();
    ChildProcess app({TREVLIN_APP, "--help"}, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    if (!app.readToEnd(ChildProcess::Stream::Out, 10s) || app.waitForExit(10s) != 0) {
        throw std::runtime_error("trevlin --help failed");
    }
    return bench::Steady::now() - start;
}

void BM_StartToConnected(benchmark::State& state) {
    pf::test::TempHome home;
    pf::test::DesktopSim sim;
    const std::string script = home.path() + "/connect.script";
    std::ofstream(script) << "await connection connected\nquit\n";
    const std::vector<std::string> argv{TREVLIN_APP,    "--home", home.path() + "/app", "--server",
                                        "127.0.0.1:" + std::to_string(sim.tcpPort()), "--script", script};
    bench::Figures figures;
    try {
        startToConnected(argv);
        for (auto _ : state) {
            const auto run = startToConnected(argv);
            figures.addOperation(run);
            figures.addReference(helpToExit());
            state.SetIterationTime(std::chrono::duration<double>(run).count());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    figures.report(state);
}

} // namespace

BENCHMARK(BM_StartToConnected)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
