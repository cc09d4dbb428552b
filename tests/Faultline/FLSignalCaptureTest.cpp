#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Faultline/FLContext.h"
#include "Faultline/FLCrashFile.h"
#include "Faultline/FLCrashtimeSource.h"
#include "Faultline/FLExceptionCapture.h"
#include "Faultline/FLPercentEscape.h"
#include "Faultline/FLSignalCapture.h"
#include "platform/crashtime/ThreadStart.h"
#include "tests/Faultline/FixedCrashSource.h"
#include "tests/Faultline/ReadyContext.h"

extern char** environ;

namespace faultline {
namespace {

constexpr const char* kDirVariable = "FAULTLINE_TEST_DIR";
constexpr const char* kCrashVariable = "FAULTLINE_TEST_CRASH";
constexpr const char* kEarlierLog = "earlier.log";
constexpr const char* kTerminateLog = "terminate.log";
constexpr const char* kStderrLog = "stderr.log";
constexpr const char* kThreadCount = "threads";
constexpr const char* kBothReporters = "FLSignalCaptureChildProcess.CrashAfterBothReporters";
constexpr const char* kTogether = "FLSignalCaptureChildProcess.ThreadsFaultTogether";
constexpr const char* kOverflow = "FLSignalCaptureChildProcess.OverflowTheStartingThreadsStack";
constexpr const char* kIgnored = "FLSignalCaptureChildProcess.CrashWithSignalsIgnoredBeforeTheKit";
constexpr const char* kDispositions = "dispositions";
constexpr const char* kReason = "bad \"input\" \\ here";

std::string earlierLogPath;
std::string terminateLogPath;

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Stands for a terminate handler set before Faultline's.
[[noreturn]] void earlierTerminate() {
    touch(terminateLogPath);
    std::abort();
}

// Stands for the reporter installed before Faultline: writes its own file, then dies by the
// default action, as a crash reporter's handler does.
void earlierHandler(int signal, siginfo_t*, void*) {
    const int fd = ::open(earlierLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, "earlier\n", 8);
        ::close(fd);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// An unmapped address near zero: a real fault, which the undefined-behaviour checks (that
// stop a store through null themselves) let through.
[[gnu::noinline]] void writeNearNull() {
    volatile int* nowhere = reinterpret_cast<volatile int*>(16);
    *nowhere = 1;
}

void crashAs(const std::string& how) {
    if (how == "write near null") writeNearNull();
    if (how == "abort") std::abort();
    if (how == "thread write near null") std::thread(writeNearNull).join();
    // On a thread of its own: the test body's caller would catch it.
    if (how == "uncaught exception") std::thread([] { throw std::runtime_error(kReason); }).join();
    ::raise(std::atoi(how.c_str()));
}

// The body a child runs: the earlier reporter first, then Faultline, then the crash.
TEST(FLSignalCaptureChildProcess, CrashAfterBothReporters) {
    if (std::getenv(kDirVariable) == nullptr || std::getenv(kCrashVariable) == nullptr) GTEST_SKIP();
    const std::string dir = std::getenv(kDirVariable);
    earlierLogPath = dir + "/" + kEarlierLog;
    terminateLogPath = dir + "/" + kTerminateLog;
    std::set_terminate(earlierTerminate);
    struct sigaction earlier{};
    earlier.sa_sigaction = earlierHandler;
    earlier.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal : FLSignalCapture::kSignals) ::sigaction(signal, &earlier, nullptr);

    FLContext* context = test::crashContextIn(dir);
    static test::FixedSource source;
    FLSignalCapture::install(*context, source);
    FLExceptionCapture::install(*context);
    crashAs(std::getenv(kCrashVariable));
}

// The body a child runs: the kit with the real capture, then FAULTLINE_TEST_CRASH threads
// released at once, each writing near null. The process's thread count goes to a file first.
TEST(FLSignalCaptureChildProcess, ThreadsFaultTogether) {
    if (std::getenv(kDirVariable) == nullptr || std::getenv(kCrashVariable) == nullptr) GTEST_SKIP();
    const std::string dir = std::getenv(kDirVariable);
    const int faulting = std::atoi(std::getenv(kCrashVariable));
    FLContext* context = test::crashContextIn(dir);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(FLCrashtimeSource::prepare());
    static FLCrashtimeSource source;
    FLSignalCapture::install(*context, source);

    std::latch started(faulting);
    std::latch go(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < faulting; ++i) {
        threads.emplace_back([&, i] {
            pf::threadDidStart();
            started.count_down();
            go.wait();
            // An address of its own, near null: stores to one address would be a race to the
            // thread sanitizer before they fault.
            *reinterpret_cast<volatile int*>(16 + 64 * i) = 1;
        });
    }
    started.wait();
    const auto count = std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
    std::ofstream(dir + "/" + kThreadCount) << count << std::endl;
    go.count_down();
    for (auto& thread : threads) thread.join();
}

// Deep enough to pass any stack: each call keeps a frame of its own alive past the next.
volatile bool keepRecursing = true;
[[gnu::noinline]] int recurse(volatile char* previous) {
    volatile char frame[256];
    frame[0] = static_cast<char>(previous[0] + 1);
    return keepRecursing ? recurse(frame) + frame[1] : frame[0];
}

// The body a child runs: the kit started on a thread without an alternate signal stack, as an
// app's main thread is, whose own stack then overflows.
TEST(FLSignalCaptureChildProcess, OverflowTheStartingThreadsStack) {
    if (std::getenv(kDirVariable) == nullptr || std::getenv(kCrashVariable) == nullptr) GTEST_SKIP();
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    ASSERT_EQ(::sigaltstack(&none, nullptr), 0);
    FLContext* context = test::crashContextIn(std::getenv(kDirVariable));
    static test::FixedSource source;
    FLSignalCapture::install(*context, source);
    volatile char start[1] = {0};
    recurse(start);
}

// The body a child runs: FAULTLINE_TEST_CRASH is "<how> <signal> <crash>": the signal and
// SIGSYS set to be ignored ("plain", or "siginfo" with SA_SIGINFO beside SIG_IGN), then the kit,
// then the crash. A child still alive after it writes what the seven are set to now.
TEST(FLSignalCaptureChildProcess, CrashWithSignalsIgnoredBeforeTheKit) {
    if (std::getenv(kDirVariable) == nullptr || std::getenv(kCrashVariable) == nullptr) GTEST_SKIP();
    const std::string dir = std::getenv(kDirVariable);
    std::istringstream in(std::getenv(kCrashVariable));
    std::string how, crash;
    int ignored = 0;
    in >> how >> ignored;
    std::getline(in >> std::ws, crash);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    ignore.sa_flags = how == "siginfo" ? SA_SIGINFO : 0;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(ignored, &ignore, nullptr), 0);
    ASSERT_EQ(::sigaction(SIGSYS, &ignore, nullptr), 0);
    FLContext* context = test::crashContextIn(dir);
    static test::FixedSource source;
    FLSignalCapture::install(*context, source);
    crashAs(crash);
    std::ofstream out(dir + "/" + kDispositions);
    for (int signal : FLSignalCapture::kSignals) {
        struct sigaction now{};
        ::sigaction(signal, nullptr, &now);
        out << (now.sa_handler == SIG_IGN ? "ignored" : now.sa_handler == SIG_DFL ? "default" : "handler") << ' ';
    }
}

struct ChildEnd {
    bool finished = false;
    int status = 0;  // the raw wait status
};

// Runs one of the bodies above in a child with the sanitizers' own signal handlers off.
ChildEnd runChild(const std::string& dir, const std::string& crash, const std::string& body = kBothReporters) {
    std::vector<std::string> settings = {
        "--gtest_filter=" + body,
    };
    std::vector<std::string> environment = {
        std::string(kDirVariable) + "=" + dir,
        std::string(kCrashVariable) + "=" + crash,
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0:"
        "detect_leaks=0:allow_user_segv_handler=1",
        "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0",
        "TSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0",
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("UBSAN_OPTIONS=", 0) != 0 &&
            entry.rfind("TSAN_OPTIONS=", 0) != 0)
            environment.push_back(entry);
    }
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[length > 0 ? length : 0] = 0;
    std::vector<char*> argv = {self, settings[0].data(), nullptr};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ChildEnd end;
    // The kit's raw log goes to standard error.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir + "/" + kStderrLog).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return end;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ready{pidfd, POLLIN, 0};
    if (pidfd < 0 || ::poll(&ready, 1, 30000) != 1) ::kill(pid, SIGKILL);
    end.finished = ::waitpid(pid, &end.status, 0) == pid;
    if (pidfd >= 0) ::close(pidfd);
    return end;
}

class SignalCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "flsignal-" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0700);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string dir_;
};

TEST_F(SignalCaptureTest, EveryFatalSignalLeavesBothFilesAndKillsTheChild) {
    struct Case {
        std::string crash;
        int signal;
        const char* name;
        const char* codeName;  // nullptr: not checked
    };
    const Case cases[] = {
        {std::to_string(SIGABRT), SIGABRT, "SIGABRT", "ABORT"},
        {std::to_string(SIGBUS), SIGBUS, "SIGBUS", nullptr},
        {std::to_string(SIGFPE), SIGFPE, "SIGFPE", nullptr},
        {std::to_string(SIGILL), SIGILL, "SIGILL", nullptr},
        {std::to_string(SIGSEGV), SIGSEGV, "SIGSEGV", nullptr},
        {std::to_string(SIGSYS), SIGSYS, "SIGSYS", nullptr},
        {std::to_string(SIGTRAP), SIGTRAP, "SIGTRAP", nullptr},
        {"abort", SIGABRT, "SIGABRT", "ABORT"},
        {"write near null", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"},
        {"thread write near null", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"},
    };
    for (const auto& c : cases) {
        const std::string record = dir_ + "/record.flrecord";
        const std::string earlier = dir_ + "/" + kEarlierLog;
        std::remove(record.c_str());
        std::remove(earlier.c_str());
        const ChildEnd end = runChild(dir_, c.crash);
        ASSERT_TRUE(end.finished) << c.crash;
        ASSERT_TRUE(WIFSIGNALED(end.status)) << c.crash << " status " << end.status;
        EXPECT_EQ(WTERMSIG(end.status), c.signal) << c.crash;
        EXPECT_EQ(::access(earlier.c_str(), F_OK), 0) << c.crash << ": the earlier reporter did not run";
        FLCrashFile file(record);
        EXPECT_TRUE(file.isValid()) << c.crash;
        EXPECT_EQ(file.crashData()["signal"]["name"], pf::Value(c.name)) << c.crash;
        if (c.codeName != nullptr) {
            EXPECT_EQ(file.crashData()["signal"]["code_name"], pf::Value(c.codeName)) << c.crash;
        }
        EXPECT_EQ(file.crashData()["signal"]["preexisting_handlers"], pf::Value(true)) << c.crash;
        EXPECT_EQ(file.crashData()["mach_exception"], pf::Value(pf::Dictionary{})) << c.crash;
        EXPECT_EQ(file.crashData()["exception"], pf::Value(pf::Dictionary{})) << c.crash;
        std::ifstream stderrLog(dir_ + "/" + kStderrLog);
        const std::string raw((std::istreambuf_iterator<char>(stderrLog)), std::istreambuf_iterator<char>());
        const std::string line = "signal " + std::to_string(c.signal) + ", info 0x";
        EXPECT_NE(raw.find(line), std::string::npos) << c.crash << " wrote: " << raw;
        EXPECT_EQ(raw.find("%"), std::string::npos) << c.crash << " wrote: " << raw;
    }
}

TEST_F(SignalCaptureTest, AnUncaughtExceptionIsRecordedAndTheEarlierTerminateHandlerRuns) {
    const ChildEnd end = runChild(dir_, "uncaught exception");
    ASSERT_TRUE(end.finished);
    ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status;
    EXPECT_EQ(WTERMSIG(end.status), SIGABRT);
    EXPECT_EQ(::access((dir_ + "/" + kTerminateLog).c_str(), F_OK), 0) << "the earlier terminate handler did not run";
    EXPECT_EQ(::access((dir_ + "/" + kEarlierLog).c_str(), F_OK), 0) << "the earlier reporter did not run";
    FLCrashFile file(dir_ + "/record.flrecord");
    ASSERT_TRUE(file.isValid());
    const pf::Value& exception = file.crashData()["exception"];
    EXPECT_EQ(exception["name"], pf::Value("std::runtime_error"));
    ASSERT_TRUE(exception["reason"].asString());
    EXPECT_EQ(flPercentUnescape(*exception["reason"].asString()), kReason);
    ASSERT_TRUE(exception["backtrace"].asArray());
    EXPECT_GT(exception["backtrace"].asArray()->size(), 2u);
    EXPECT_EQ(file.crashData()["signal"]["name"], pf::Value("SIGABRT"));
}

// Threads that fault at once: one of them writes the record, whole, listing the process's
// threads once; the others neither write nor end the process before that record is done.
TEST_F(SignalCaptureTest, ThreadsFaultingTogetherLeaveOneWholeRecord) {
    constexpr int kRunsEach = 3;
    for (const int faulting : {2, 3, 4}) {
        for (int run = 0; run < kRunsEach; ++run) {
            const std::string what = std::to_string(faulting) + " threads, run " + std::to_string(run);
            const std::string record = dir_ + "/record.flrecord";
            std::remove(record.c_str());
            std::remove((dir_ + "/" + kThreadCount).c_str());
            const ChildEnd end = runChild(dir_, std::to_string(faulting), kTogether);
            ASSERT_TRUE(end.finished) << what;
            ASSERT_TRUE(WIFSIGNALED(end.status)) << what << ": status " << end.status;
            EXPECT_EQ(WTERMSIG(end.status), SIGSEGV) << what;
            std::ifstream stderrLog(dir_ + "/" + kStderrLog);
            const std::string raw((std::istreambuf_iterator<char>(stderrLog)), std::istreambuf_iterator<char>());
            const std::string line = "signal " + std::to_string(SIGSEGV) + ", info";
            int signals = 0;
            for (auto at = raw.find(line); at != std::string::npos; at = raw.find(line, at + 1)) ++signals;
            EXPECT_EQ(signals, 1) << what << " wrote: " << raw;
            int processThreads = 0;
            std::ifstream(dir_ + "/" + kThreadCount) >> processThreads;
            ASSERT_GT(processThreads, faulting) << what;
            FLCrashFile file(record);
            ASSERT_TRUE(file.isValid()) << what;
            const pf::Array* listed = file.crashData()["threads"].asArray();
            ASSERT_NE(listed, nullptr) << what;
            EXPECT_LE(listed->size(), static_cast<std::size_t>(processThreads)) << what;
            EXPECT_EQ(file.crashData()["signal"]["code_name"], pf::Value("SEGV_MAPERR")) << what;
        }
    }
}

// The overflow is the crash most likely on the main thread; the handler needs a stack of its
// own there to write anything.
TEST_F(SignalCaptureTest, AStackOverflowOnTheStartingThreadIsRecorded) {
    const ChildEnd end = runChild(dir_, "overflow", kOverflow);
    ASSERT_TRUE(end.finished);
    ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status;
    EXPECT_EQ(WTERMSIG(end.status), SIGSEGV);
    FLCrashFile file(dir_ + "/record.flrecord");
    EXPECT_TRUE(file.isValid());
    EXPECT_EQ(file.crashData()["signal"]["name"], pf::Value("SIGSEGV"));
}

// A signal the app ignored is ignored again once the kit has recorded it, as it would have
// been without the kit; a fault it ignored still ends the process, with its record.
TEST_F(SignalCaptureTest, ASignalIgnoredBeforeTheKitIsIgnoredAgainAfterItsRecord) {
    const std::string trap = std::to_string(SIGTRAP), segv = std::to_string(SIGSEGV);
    const struct {
        std::string crash;
        int killedBy;  // 0: the child lives on and exits with success
        const char* name;
    } cases[] = {
        {"plain " + trap + " " + trap, 0, "SIGTRAP"},
        {"siginfo " + trap + " " + trap, 0, "SIGTRAP"},
        {"plain " + segv + " write near null", SIGSEGV, "SIGSEGV"},
    };
    for (const auto& c : cases) {
        const std::string record = dir_ + "/record.flrecord";
        const std::string dispositions = dir_ + "/" + kDispositions;
        std::remove(record.c_str());
        std::remove(dispositions.c_str());
        const ChildEnd end = runChild(dir_, c.crash, kIgnored);
        ASSERT_TRUE(end.finished) << c.crash;
        FLCrashFile file(record);
        EXPECT_TRUE(file.isValid()) << c.crash;
        EXPECT_EQ(file.crashData()["signal"]["name"], pf::Value(c.name)) << c.crash;
        EXPECT_EQ(file.crashData()["signal"]["preexisting_handlers"], pf::Value(false)) << c.crash;
        if (c.killedBy != 0) {
            ASSERT_TRUE(WIFSIGNALED(end.status)) << c.crash << " status " << end.status;
            EXPECT_EQ(WTERMSIG(end.status), c.killedBy) << c.crash;
            continue;
        }
        if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0) {
            ADD_FAILURE() << c.crash << ": the child did not live on, status " << end.status;
            continue;
        }
        std::ifstream read(dispositions);
        const std::string now((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
        // SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP.
        EXPECT_EQ(now, "default default default default default ignored ignored ") << c.crash;
    }
}

TEST(FLSignalCaptureTest, AFailedReraiseEndsWithTheSignalsExitStatus) {
    EXPECT_EXIT(FLSignalCapture::exitAfterFailedReraise(SIGSEGV), testing::ExitedWithCode(128 + SIGSEGV), "");
    EXPECT_EXIT(FLSignalCapture::exitAfterFailedReraise(SIGABRT), testing::ExitedWithCode(128 + SIGABRT), "");
}

} // namespace
} // namespace faultline
