// The shipped app at rest: CPU the trevlin program uses while nothing changes, with 10,000
// applications and their icons in its dock, against the same program at rest with none,
// both connected to the desktop-server simulator. Each run waits until the dock shows every
// icon (or, for the reference, until connected), lets the start's own work settle (the
// launch's requests go out 2 s after the first connection), then
// reads the CPU time of all the program's threads (/proc/PID/task/*/schedstat) across the
// same stretch of wall time. "vs_reference" is the loaded app's CPU over the empty one's;
// "wakes" and "reference_wakes" count the times the threads were put on a CPU in it.
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using namespace std::chrono_literals;

constexpr int kApps = 10000;
constexpr int kPerCommand = 500;
constexpr auto kSettle = 4s;
constexpr auto kWindow = 3s;

struct CpuUse {
    std::uint64_t nanoseconds = 0;
    std::uint64_t slices = 0;
};

// Time on a CPU and times put on one, summed over the process's threads.
CpuUse cpuUse(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) throw std::runtime_error("the app's threads cannot be read");
    CpuUse total;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        std::uint64_t onCpu = 0, waiting = 0, slices = 0;
        if (stat >> onCpu >> waiting >> slices) {
            total.nanoseconds += onCpu;
            total.slices += slices;
        }
    }
    ::closedir(dir);
    return total;
}

void loadApplications(pf::test::DesktopSim& sim) {
    std::string list = "app-list";
    for (int i = 0; i < kApps; ++i) {
        list += " App" + std::to_string(i) + ",1,/Applications/App" + std::to_string(i) + ".app," +
                std::to_string(1000 + i) + ",x,1.0,1";
    }
    sim.command(list, 60s);
    for (int first = 0; first < kApps; first += kPerCommand) {
        std::string icons = "app-icons";
        for (int i = first; i < first + kPerCommand && i < kApps; ++i) {
            icons += " App" + std::to_string(i) + ",/Applications/App" + std::to_string(i) + ".app,16";
        }
        sim.command(icons, 60s);
    }
}

// CPU seconds the app spends at rest, and its wakes, after `ready` showed on its output.
struct Rest {
    double seconds = 0;
    double wakes = 0;
    Rest& operator+=(const Rest& other) {
        seconds += other.seconds;
        wakes += other.wakes;
        return *this;
    }
};

Rest idleCpu(bool loaded) {
    pf::test::TempHome home;
    pf::test::DesktopSim sim;
    const std::string script = home.path() + "/idle.script";
    // Ended by this process: a load that takes long must not reach the script's end.
    std::ofstream(script) << "await connection connected\nwait 3600\nquit\n";
    ChildProcess app({TREVLIN_APP, "--home", home.path() + "/app", "--server",
                      "127.0.0.1:" + std::to_string(sim.tcpPort()), "--script", script},
                     ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    if (!app.waitForLine(ChildProcess::Stream::Out, "connection: connected", 20s)) {
        throw std::runtime_error("trevlin did not connect");
    }
    if (loaded) {
        loadApplications(sim);
        const std::string shown = "dock: " + std::to_string(kApps + 1) + " icons";
        if (!app.waitForLine(ChildProcess::Stream::Out, shown, 120s)) throw std::runtime_error("the dock never showed every icon");
    }
    std::this_thread::sleep_for(kSettle);
    const CpuUse before = cpuUse(app.pid());
    std::this_thread::sleep_for(kWindow);
    const CpuUse after = cpuUse(app.pid());
    return {double(after.nanoseconds - before.nanoseconds) * 1e-9, double(after.slices - before.slices)};
}

void BM_IdleWithTenThousandApplications(benchmark::State& state) {
    Rest loaded;
    Rest empty;
    bool loadedFirst = true;
    try {
        for (auto _ : state) {
            if (loadedFirst) loaded += idleCpu(true);
            empty += idleCpu(false);
            if (!loadedFirst) loaded += idleCpu(true);
            loadedFirst = !loadedFirst;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double n = double(state.iterations());
    state.counters["vs_reference"] = loaded.seconds / empty.seconds;
    state.counters["cpu_ms"] = loaded.seconds * 1e3 / n;
    state.counters["reference_cpu_ms"] = empty.seconds * 1e3 / n;
    state.counters["wakes"] = loaded.wakes / n;
    state.counters["reference_wakes"] = empty.wakes / n;
}

} // namespace

BENCHMARK(BM_IdleWithTenThousandApplications)->Iterations(3)->Unit(benchmark::kSecond);
