// The shipped app at rest: CPU the trevlin program uses while nothing changes, with 10,000
// applications and their icons in its dock, against the same program at rest with none,
// both connected to the desktop-server simulator. Each run waits until the dock shows every
// icon (or, for the reference, until connected), lets the start's own work settle (the
// launch's requests go out 2 s after the first connection), then
// reads the CPU time of all the program's threads (/proc/PID/task/*/schedstat) across the
// same stretch of wall time. "vs_reference" is the loaded app's CPU over the empty one's;
// "wakes" and "reference_wakes" count the times the threads were put on a CPU in it,
// "rss_mb" and "reference_rss_mb" are their anonymous resident memory.
//
// BM_BareWaitsByResidentMemory is the floor under that ratio: a program that only waits
// (epoll_wait, one wake a second, as the app's heartbeat wakes it) with as much anonymous
// memory resident as the loaded app, against the same program with as much as the empty one.
// On a virtual machine whose kernel pays for each switch into a process by its mapped pages,
// a wake of the larger program costs more though neither runs any code.
#include <dirent.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
constexpr auto kSettle = 4s;
// Long enough for a dozen of the heartbeat's wakes: one stray wake moves a shorter window's ratio.
constexpr auto kWindow = 12s;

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

// The process's anonymous resident memory, in MB.
double anonymousMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    double kilobytes = 0;
    while (status >> key) {
        if (key == "RssAnon:" && status >> kilobytes) return kilobytes / 1024;
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// The CPU seconds a process spends at rest, its wakes and its anonymous resident memory.
struct Rest {
    double seconds = 0;
    double wakes = 0;
    double megabytes = 0;
    Rest& operator+=(const Rest& other) {
        seconds += other.seconds;
        wakes += other.wakes;
        megabytes += other.megabytes;
        return *this;
    }
};

Rest measureRest(pid_t pid) {
    const CpuUse before = cpuUse(pid);
    std::this_thread::sleep_for(kWindow);
    const CpuUse after = cpuUse(pid);
    return {double(after.nanoseconds - before.nanoseconds) * 1e-9, double(after.slices - before.slices), anonymousMegabytes(pid)};
}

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
        sim.sendApplications(kApps, 500, 60s);
        const std::string shown = "dock: " + std::to_string(kApps + 1) + " icons";
        if (!app.waitForLine(ChildProcess::Stream::Out, shown, 120s)) throw std::runtime_error("the dock never showed every icon");
    }
    std::this_thread::sleep_for(kSettle);
    return measureRest(app.pid());
}

// A child that keeps `megabytes` of small heap blocks resident and wakes once a second.
Rest bareWaitCpu(int megabytes) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("no pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("no fork");
    if (child == 0) {
        constexpr std::size_t kBlock = 4096;
        const std::size_t blocks = std::size_t(megabytes) * 1024 * 1024 / kBlock;
        for (std::size_t i = 0; i < blocks; ++i) std::memset(std::malloc(kBlock), 1, kBlock);
        const int epoll = ::epoll_create1(0);
        [[maybe_unused]] const auto written = ::write(ready[1], "r", 1);
        epoll_event event{};
        for (;;) ::epoll_wait(epoll, &event, 1, 1000);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    Rest rest;
    if (started) {
        std::this_thread::sleep_for(1s);
        rest = measureRest(child);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!started) throw std::runtime_error("the waiting child did not start");
    return rest;
}

// Measures the path (true) and the reference (false) in turns; the counters set the path's
// rest against the reference's.
void restInTurns(benchmark::State& state, const std::function<Rest(bool)>& measure) {
    Rest path;
    Rest reference;
    bool pathFirst = true;
    try {
        for (auto _ : state) {
            if (pathFirst) path += measure(true);
            reference += measure(false);
            if (!pathFirst) path += measure(true);
            pathFirst = !pathFirst;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double n = double(state.iterations());
    state.counters["vs_reference"] = path.seconds / reference.seconds;
    state.counters["cpu_ms"] = path.seconds * 1e3 / n;
    state.counters["reference_cpu_ms"] = reference.seconds * 1e3 / n;
    state.counters["wakes"] = path.wakes / n;
    state.counters["reference_wakes"] = reference.wakes / n;
    state.counters["rss_mb"] = path.megabytes / n;
    state.counters["reference_rss_mb"] = reference.megabytes / n;
}

void BM_IdleWithTenThousandApplications(benchmark::State& state) { restInTurns(state, idleCpu); }

void BM_BareWaitsByResidentMemory(benchmark::State& state) {
    restInTurns(state, [](bool large) { return bareWaitCpu(large ? 64 : 4); });
}

} // namespace

BENCHMARK(BM_IdleWithTenThousandApplications)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareWaitsByResidentMemory)->Iterations(3)->Unit(benchmark::kSecond);
