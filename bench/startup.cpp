// Start-up: from starting the real trevlin program against the desktop-server simulator to
// its "connection: connected" line, the script being "await connection connected" then
// "quit". Two references, started in the same iteration: a minimal C++ program
// (bench/minimal: libstdc++ alone) and `trevlin --help`, each timed to its line reaching
// this process, as the start is: the floor of starting any C++ program and of starting this
// one at all. The three take turns at going first (each order in rotation). "vs_reference"
// is the start over the minimal program, "vs_help" over `--help`. The first run (not timed)
// makes the home, so the timed runs start as a returning user's. Exits are awaited outside
// the timed part.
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

// From the exec to the first line holding `line`; then the exit, untimed, must be clean.
Steady::duration startToLine(const std::vector<std::string>& argv, const std::string& line) {
    const auto start = Steady::now();
    ChildProcess program(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    if (!program.waitForLine(ChildProcess::Stream::Out, line, 20s)) {
        throw std::runtime_error(argv[0] + " never printed \"" + line + "\"");
    }
    const auto shown = Steady::now();
    if (program.waitForExit(10s) != 0) throw std::runtime_error(argv[0] + " did not end cleanly");
    return shown - start;
}

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_StartToConnected(benchmark::State& state) {
    pf::test::TempHome home;
    pf::test::DesktopSim sim;
    const std::string script = home.path() + "/connect.script";
    std::ofstream(script) << "await connection connected\nquit\n";
    const std::vector<std::string> argv{TREVLIN_APP,    "--home", home.path() + "/app", "--server",
                                        "127.0.0.1:" + std::to_string(sim.tcpPort()), "--script", script};
    const auto connect = [&] { return startToLine(argv, "connection: connected"); };
    const auto floor = [] { return startToLine({MINIMAL_PROGRAM}, "ready"); };
    const auto usage = [] { return startToLine({TREVLIN_APP, "--help"}, "usage: trevlin"); };
    Steady::duration app{}, minimal{}, help{};
    int turn = 0;
    try {
        connect();
        for (auto _ : state) {
            Steady::duration run{};
            // app, minimal, help; then minimal, help, app; then help, app, minimal.
            for (int i = 0; i < 3; ++i) {
                switch ((turn + i) % 3) {
                case 0: run = connect(); break;
                case 1: minimal += floor(); break;
                default: help += usage(); break;
                }
            }
            turn = (turn + 1) % 3;
            app += run;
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
