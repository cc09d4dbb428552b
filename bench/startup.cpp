// Start-up: from starting the real trevlin program against the desktop-server simulator to
// its "connection: connected" line, the script being "await connection connected" then
// "quit". Two references, started in the same iteration: a minimal C++ program
// (bench/minimal: libstdc++ alone) and `trevlin --help`, each run until its output ends,
// which is the floor of starting any C++ program and of starting this one at all. The three
// take turns at going first. "vs_reference" is the start over the minimal program,
// "vs_help" over `--help`. The first run (not timed) makes the home, so the timed runs start
// as a returning user's. Exits are awaited outside the timed part.
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

Steady::duration startToConnected(const std::vector<std::string>& argv) {
    const auto start = Steady::now();
    ChildProcess app(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    if (!app.waitForLine(ChildProcess::Stream::Out, "connection: connected", 20s)) {
        throw std::runtime_error("trevlin did not connect");
    }
    const auto connected = Steady::now();
    if (app.waitForExit(10s) != 0) throw std::runtime_error("trevlin did not quit cleanly");
    return connected - start;
}

Steady::duration runToEndOfOutput(const std::vector<std::string>& argv) {
    const auto start = Steady::now();
    ChildProcess program(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    if (!program.readToEnd(ChildProcess::Stream::Out, 10s)) throw std::runtime_error(argv[0] + " did not finish");
    const auto ended = Steady::now();
    if (program.waitForExit(10s) != 0) throw std::runtime_error(argv[0] + " failed");
    return ended - start;
}

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_StartToConnected(benchmark::State& state) {
    pf::test::TempHome home;
    pf::test::DesktopSim sim;
    const std::string script = home.path() + "/connect.script";
    std::ofstream(script) << "await connection connected\nquit\n";
    const std::vector<std::string> argv{TREVLIN_APP,    "--home", home.path() + "/app", "--server",
                                        "127.0.0.1:" + std::to_string(sim.tcpPort()), "--script", script};
    Steady::duration app{}, minimal{}, help{};
    bool appFirst = true;
    try {
        startToConnected(argv);
        for (auto _ : state) {
            Steady::duration run{};
            if (appFirst) run = startToConnected(argv);
            minimal += runToEndOfOutput({MINIMAL_PROGRAM});
            help += runToEndOfOutput({TREVLIN_APP, "--help"});
            if (!appFirst) run = startToConnected(argv);
            app += run;
            appFirst = !appFirst;
            state.SetIterationTime(seconds(run));
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double n = double(state.iterations());
    state.counters["vs_reference"] = seconds(app) / seconds(minimal);
    state.counters["vs_help"] = seconds(app) / seconds(help);
    state.counters["minimal_ms"] = seconds(minimal) * 1e3 / n;
    state.counters["help_ms"] = seconds(help) * 1e3 / n;
}

} // namespace

BENCHMARK(BM_StartToConnected)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
