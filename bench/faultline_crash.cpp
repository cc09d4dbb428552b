// Both crash reporters at a real crash: from raising SIGABRT until Faultline's record and
// Tally's crash log are both closed, in a process of 21 threads (20 parked a few calls deep,
// the crashing one), against opening, writing and closing two files of the same bytes with
// write() in the same run. Each crash is a forked child set up as the app sets itself up:
// Tally's reporter first, then Faultline's capture, so Faultline writes its record, puts
// Tally's action back and raises again, and Tally writes its log. A handler installed before
// both stands for the default action: Tally's chain reaches it once the log is closed, and it
// takes the time there. It is declared to take the stopped threads as they are, as the
// default action does (the process ends with them stopped): a foreign handler would have
// them let go first.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Faultline/FLCrashCapture.h"
#include "analytics/Source/TallyKLCrashReporter.h"
#include "bench/BenchSupport.h"
#include "platform/crashtime/ProcessCapture.h"
#include "platform/crashtime/ThreadStart.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/TempHome.h"

namespace {

constexpr int kParkedThreads = 20;

// What a crashing child hands its parent.
struct Shared {
    timespec raised{};
    timespec closed{};
    timespec cpuRaised{};  // the child's processor time, all its threads together
    timespec cpuClosed{};
    bool finished = false;
    char logPath[512] = {};
    char recordPath[512] = {};
};

Shared* gShared = nullptr;

void copyPath(const std::string& from, char (&to)[512]) { from.copy(to, sizeof to - 1); }

void lastHandler(int, siginfo_t*, void*) {
    ::clock_gettime(CLOCK_MONOTONIC, &gShared->closed);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &gShared->cpuClosed);
    gShared->finished = true;
    ::_exit(0);
}

struct Parking {
    std::mutex mutex;
    std::condition_variable arrived;
    std::condition_variable never;
    int parked = 0;
    bool released = false;  // never: a crash ends the process
};

[[gnu::noinline]] void park(int depth, Parking& parking) {
    if (depth > 0) {
        park(depth - 1, parking);
        benchmark::ClobberMemory();
        return;
    }
    std::unique_lock lock(parking.mutex);
    ++parking.parked;
    parking.arrived.notify_one();
    parking.never.wait(lock, [&] { return parking.released; });
}

[[noreturn]] void crashChild() {
    struct sigaction last{};
    last.sa_sigaction = lastHandler;
    last.sa_flags = SA_SIGINFO;
    sigemptyset(&last.sa_mask);
    ::sigaction(SIGABRT, &last, nullptr);
    pf::ProcessCapture::declareHoldingHandler(lastHandler);

    tally::TallyKLCrashReporter reporter("com.trevlin.bench", "1", {0, 3});
    std::string error;
    const auto identifier = reporter.enable(&error) ? faultline::FLCrashCapture::start("bench-key") : std::nullopt;
    if (!identifier) ::_exit(2);
    copyPath(reporter.crashReportPath(), gShared->logPath);
    std::string record = *identifier;
    std::erase(record, '-');
    for (char& c : record) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    copyPath(faultline::FLCrashCapture::applicationDirectory() + "/" + record + ".flrecord", gShared->recordPath);

    static Parking parking;
    for (int i = 0; i < kParkedThreads; ++i) {
        std::thread([] {
            pf::threadDidStart();  // as every thread the platform starts
            park(8, parking);
        }).detach();
    }
    {
        // Every thread parked before the clock starts: their stacks are what is walked.
        std::unique_lock lock(parking.mutex);
        parking.arrived.wait(lock, [] { return parking.parked == kParkedThreads; });
    }
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &gShared->cpuRaised);
    ::clock_gettime(CLOCK_MONOTONIC, &gShared->raised);
    ::raise(SIGABRT);
    ::_exit(3);
}

std::chrono::nanoseconds between(const timespec& a, const timespec& b) {
    return std::chrono::seconds(b.tv_sec - a.tv_sec) + std::chrono::nanoseconds(b.tv_nsec - a.tv_nsec);
}

// Opens, writes and closes a file of the same bytes; how long that took.
bench::Steady::duration writePlain(const std::string& path, const std::string& bytes) {
    ::unlink(path.c_str());  // a new file, as the crash writes
    const auto start = bench::Steady::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    benchmark::DoNotOptimize(written);
    return bench::Steady::now() - start;
}

void BM_SignalToBothCrashFilesClosed(benchmark::State& state) {
    pf::test::TempHome home;
    void* shared = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        state.SkipWithError("no shared memory");
        return;
    }
    gShared = new (shared) Shared;
    bench::Figures figures;
    std::size_t logBytes = 0;
    std::size_t recordBytes = 0;
    std::chrono::nanoseconds cpu{};
    for (auto _ : state) {
        *gShared = Shared{};
        const pid_t child = ::fork();
        if (child == 0) crashChild();
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto log = pf::FileUtil::readFile(gShared->logPath);
        const auto record = pf::FileUtil::readFile(gShared->recordPath);
        // The next launch sends the log and converts the record: a crash finds neither.
        ::unlink(gShared->logPath);
        ::unlink(gShared->recordPath);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !gShared->finished || !log || !record) {
            state.SkipWithError("a crash did not leave both files");
            break;
        }
        const auto crash = between(gShared->raised, gShared->closed);
        cpu += between(gShared->cpuRaised, gShared->cpuClosed);
        state.SetIterationTime(std::chrono::duration<double>(crash).count());
        logBytes = log->size();
        recordBytes = record->size();
        const auto plain = writePlain(home.path() + "/plain-log", std::string(log->begin(), log->end())) +
                           writePlain(home.path() + "/plain-record", std::string(record->begin(), record->end()));
        figures.addOperation(crash);
        figures.addReference(plain);
    }
    figures.report(state);
    state.counters["log_bytes"] = static_cast<double>(logBytes);
    state.counters["record_bytes"] = static_cast<double>(recordBytes);
    if (state.iterations() > 0)
        state.counters["cpu_us"] = std::chrono::duration<double, std::micro>(cpu).count() / static_cast<double>(state.iterations());
    ::munmap(shared, sizeof(Shared));
}
BENCHMARK(BM_SignalToBothCrashFilesClosed)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace
