// The crash reporter at crash time: from a signal's delivery until the crash log file is
// closed, in a process of 21 threads (20 parked a few calls deep, the signalled one), against
// opening, writing and closing a file of the same bytes with write() in the same run. The
// signal goes through the reporter's real chain (trampoline, callback, thread capture by the
// stop signal, the writer's encoder and buffered file); only the signal is a harmless one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "analytics/Source/TallyKLCrashLogWriter.h"
#include "analytics/Source/TallyKLCrashSignalHandler.h"
#include "bench/BenchSupport.h"
#include "platform/crashtime/LoadedImages.h"
#include "platform/crashtime/ProcessCapture.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/TempHome.h"

namespace {

constexpr int kParkedThreads = 20;
constexpr int kBenchSignal = SIGUSR2;

tally::TallyKLCrashLogWriter* gWriter = nullptr;
const char* gLogPath = nullptr;

int writeLog(int signo, siginfo_t* info, ucontext_t* context, void*, const tally::TallyKLCrashSignalHandler::NextHandler*) {
    const int fd = ::open(gLogPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) gWriter->writeReport(fd, pf::RegisterState::fromContext(*context), {signo, info->si_code, 0});
    return 1;
}

// Every thread's processor time: the stopped threads' share of a crash counts too, which a
// loaded machine's wall clock hides among other processes' time.
double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class ParkedThreads {
public:
    ParkedThreads() {
        for (int i = 0; i < kParkedThreads; ++i) threads_.emplace_back([this] { park(8); });
    }
    ~ParkedThreads() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    [[gnu::noinline]] void park(int depth) {
        if (depth > 0) {
            park(depth - 1);
            benchmark::ClobberMemory();
            return;
        }
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

void BM_SignalToClosedCrashLog(benchmark::State& state) {
    pf::test::TempHome home;
    const std::string logPath = home.path() + "/live_report.klcrash";
    const std::string plainPath = home.path() + "/plain";
    auto writer = std::make_unique<tally::TallyKLCrashLogWriter>();
    if (writer->initialize("com.trevlin.bench", "1", 3, false) != 0 || !pf::ProcessCapture::shared().prepare()) {
        state.SkipWithError("the crash writer cannot be prepared");
        return;
    }
    pf::LoadedImages::shared().refresh();
    gWriter = writer.get();
    gLogPath = logPath.c_str();
    struct sigaction saved{};
    ::sigaction(kBenchSignal, nullptr, &saved);
    std::string error;
    if (!tally::TallyKLCrashSignalHandler::sharedHandler().registerHandlerForSignal(kBenchSignal, writeLog, nullptr, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    ParkedThreads parked;
    bench::Figures figures;
    std::size_t logBytes = 0;
    bench::Steady::duration spent{};
    double cpuSpent = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto start = bench::Steady::now();
        ::raise(kBenchSignal);  // delivered, and handled, before raise returns
        const auto closed = bench::Steady::now();
        cpuSpent += processCpuSeconds() - cpuStart;

        state.PauseTiming();
        const auto log = pf::FileUtil::readFile(logPath);
        logBytes = log ? log->size() : 0;
        // Each crash, and each bare write, makes a new file: the next launch sends the log.
        ::unlink(logPath.c_str());
        ::unlink(plainPath.c_str());
        state.ResumeTiming();

        const auto plainStart = bench::Steady::now();
        const int fd = ::open(plainPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const ssize_t written = log ? ::write(fd, log->data(), log->size()) : 0;
        ::close(fd);
        const auto plainClosed = bench::Steady::now();
        benchmark::DoNotOptimize(written);
        figures.addOperation(closed - start);
        figures.addReference(plainClosed - plainStart);
        spent += closed - start;
    }
    figures.report(state);
    state.counters["log_bytes"] = static_cast<double>(logBytes);
    if (state.iterations() > 0) {
        state.counters["signal_to_closed_us"] = std::chrono::duration<double, std::micro>(spent).count() / state.iterations();
        state.counters["cpu_us"] = cpuSpent * 1e6 / static_cast<double>(state.iterations());
    }
    tally::TallyKLCrashSignalHandler::sharedHandler().resetHandlers();
    ::sigaction(kBenchSignal, &saved, nullptr);
}
BENCHMARK(BM_SignalToClosedCrashLog)->Unit(benchmark::kMillisecond);

} // namespace
