// The crash reporter at crash time: from a signal's delivery until the crash log file is
// closed, in a process of 21 threads (20 parked a few calls deep, the signalled one), against
// opening, writing and closing a file of the same bytes with write() in the same run. The
// signal goes through the reporter's real chain (trampoline, callback, thread capture by the
// stop signal, the writer's encoder and buffered file); only the signal is a harmless one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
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
        for (int i = 0; i < kParkedThreads; ++i) threads_.emplace_back([this] {
            {
                std::lock_guard lock(mutex_);
                ids_.push_back(static_cast<pid_t>(::syscall(SYS_gettid)));
            }
            started_.notify_all();
            park(8);
        });
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return ids_.size() == static_cast<std::size_t>(kParkedThreads); });
    }
    const std::vector<pid_t>& ids() const { return ids_; }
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
    std::condition_variable started_;
    std::vector<pid_t> ids_;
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

// The floor under any capture that stops the other threads: the same 20 threads signalled,
// each answering from its handler and waiting there until let go, the last answer waking the
// signalling thread; nothing read, nothing written. The crash path's handshake is this one.
// With `drawn`, each thread is first kept to the signalling thread's processor and given its
// own set back once all have answered, as the capture does.
std::atomic<int> floorAnswers{0};
std::atomic<int> floorRound{0};

void futexWait(std::atomic<int>& word, int value) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
void futexWake(std::atomic<int>& word) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void onFloorSignal(int) {
    const int round = floorRound.load(std::memory_order_acquire);
    if (floorAnswers.fetch_add(1, std::memory_order_acq_rel) + 1 == kParkedThreads) futexWake(floorAnswers);
    while (floorRound.load(std::memory_order_acquire) == round) futexWait(floorRound, round);
}

void BM_StopAndLetGoTheThreadsAlone(benchmark::State& state) {
    const bool drawn = state.range(0) != 0;
    struct sigaction saved{};
    struct sigaction action{};
    action.sa_handler = onFloorSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(kBenchSignal, &action, &saved);
    ParkedThreads parked;
    const pid_t pid = ::getpid();
    std::vector<cpu_set_t> own(parked.ids().size());
    double cpuSpent = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        floorAnswers.store(0, std::memory_order_release);
        cpu_set_t here;
        CPU_ZERO(&here);
        CPU_SET(static_cast<unsigned>(::sched_getcpu()), &here);
        for (std::size_t i = 0; i < parked.ids().size(); ++i) {
            const pid_t id = parked.ids()[i];
            if (drawn && ::sched_getaffinity(id, sizeof own[i], &own[i]) == 0) ::sched_setaffinity(id, sizeof here, &here);
            ::syscall(SYS_tgkill, pid, id, kBenchSignal);
        }
        for (int n; (n = floorAnswers.load(std::memory_order_acquire)) < kParkedThreads;) futexWait(floorAnswers, n);
        for (std::size_t i = 0; drawn && i < parked.ids().size(); ++i) ::sched_setaffinity(parked.ids()[i], sizeof own[i], &own[i]);
        floorRound.fetch_add(1, std::memory_order_acq_rel);
        futexWake(floorRound);
        cpuSpent += processCpuSeconds() - cpuStart;
    }
    if (state.iterations() > 0) state.counters["cpu_us"] = cpuSpent * 1e6 / static_cast<double>(state.iterations());
    ::sigaction(kBenchSignal, &saved, nullptr);
}
BENCHMARK(BM_StopAndLetGoTheThreadsAlone)->ArgName("drawn")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
