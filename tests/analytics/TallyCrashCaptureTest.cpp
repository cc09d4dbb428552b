// Real crashes, each in a child process (this test binary run with a child body's filter):
// the child enables the crash reporter and dies; the parent checks how it died and reads the
// crash log it left with protoc, addr2line and readelf.

#include <gtest/gtest.h>
#include <link.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <future>
#include <latch>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analytics/Source/TallyKLCrashReport.h"
#include "analytics/Source/TallyKLCrashReporter.h"
#include "platform/crashtime/DeliberateFault.h"
#include "platform/crashtime/ProcessCapture.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "tests/analytics/CrashLogText.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace tally {
namespace {

constexpr const char* kKindVariable = "TALLY_CRASH_KIND";
constexpr const char* kIdentifier = "com.trevlin/crash-test";
constexpr const char* kIdentifierVariable = "TALLY_CRASH_IDENTIFIER";  // another identifier, when set

// ---- The child's side ----

volatile int sink;

[[gnu::noinline]] void crashNow(const std::string& kind) {
    if (kind == "exception") throw std::runtime_error("the reactor is out of coolant");
    if (kind == "corrupt") {
        // This frame's record now leads the chain into unmapped memory after the caller.
        static_cast<std::uint64_t*>(__builtin_frame_address(0))[0] = 0x10000000dead0;
    }
    pf::raiseDeliberateFault(kind == "corrupt" ? SIGSEGV : pf::deliberateFaultSignal(kind.c_str()));
    sink = 0;
}
[[gnu::noinline]] void crashFrameThree(const std::string& kind) {
    crashNow(kind);
    sink = 3;
}
[[gnu::noinline]] void crashFrameTwo(const std::string& kind) {
    crashFrameThree(kind);
    sink = 2;
}
[[gnu::noinline]] void crashFrameOne(const std::string& kind) {
    crashFrameTwo(kind);
    sink = 1;
}

volatile bool deeper = true;  // always: the compiler must not see an endless recursion

[[gnu::noinline]] int overflow(int depth) {
    if (!deeper) return depth;
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    return overflow(depth + 1) + pad[0];
}

[[gnu::noinline]] void parkDeep(int depth, std::latch& parked) {
    if (depth > 0) {
        parkDeep(depth - 1, parked);
        sink = depth;
        return;
    }
    parked.count_down();
    while (deeper) ::pause();
}

// Watches the crash log's directory for closed writes: the handler that runs after the
// reporter's says how often the log was written.
int logWatch = -1;

void previousSegvHandler(int, siginfo_t*, void*) {
    alignas(inotify_event) char events[4096];
    const ssize_t length = ::read(logWatch, events, sizeof events);
    int writes = 0;
    for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_CLOSE_WRITE) && event->len > 0 && std::strcmp(event->name, TallyKLCrashReporter::kPendingReportName) == 0)
            ++writes;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    char line[96];
    // A handler that knows nothing of the reporter's stopped threads finds them let go.
    const int held = pf::ProcessCapture::shared().holdsThreads() ? 1 : 0;
    const int n = std::snprintf(line, sizeof line, "previous handler ran; log written %d time(s), threads held %d\n", writes, held);
    ssize_t written = ::write(STDOUT_FILENO, line, static_cast<std::size_t>(n));
    (void)written;
    ::signal(SIGSEGV, SIG_DFL);
}

// An earlier handler that ends the process as soon as the fault comes again.
void endAtTheDefault(int) { ::signal(SIGSEGV, SIG_DFL); }

// An earlier handler that recovers: the trap is behind the instruction, so returning goes on.
void recoverFromTheTrap(int) {}

TEST(TallyCrashCaptureChildProcess, Crash) {
    const std::string kind = std::getenv(kKindVariable);
    if (kind == "ignored") ::signal(SIGTRAP, SIG_IGN);
    if (kind == "recovered") ::signal(SIGTRAP, recoverFromTheTrap);
    if (kind == "chained") {
        struct sigaction previous{};
        previous.sa_sigaction = previousSegvHandler;
        previous.sa_flags = SA_SIGINFO;
        ::sigaction(SIGSEGV, &previous, nullptr);
    }
    if (kind == "together-chained") ::signal(SIGSEGV, endAtTheDefault);
    if (kind == "unarmed") {
        // Asking for the Mach server fails after its SIGABRT handler went in: that handler
        // writes nothing, and must not keep the process from dying.
        TallyKLCrashReporter unarmed(kIdentifier, "7.1", {TallyKLCrashReporterConfig::kSignalHandlerTypeMach, 3});
        std::string error;
        ASSERT_FALSE(unarmed.enable(&error));
        std::abort();
    }
    const char* identifier = std::getenv(kIdentifierVariable);
    TallyKLCrashReporter reporter(identifier ? identifier : kIdentifier, "7.1", {0, 3});
    std::string error;
    ASSERT_TRUE(reporter.enable(&error)) << error;

    if (kind == "ignored") {
        pf::raiseDeliberateFault(SIGTRAP);
        std::printf("survived\n");
        std::fflush(stdout);
        return;
    }
    if (kind == "recovered") {
        pf::raiseDeliberateFault(SIGTRAP);
        // The process goes on to its next crash with every descriptor taken: the crash
        // writer that meets it frees the spare and opens its file.
        const std::string path = reporter.crashReportPath() + ".next";
        // The undefined-behaviour checker opens a pipe the first time it checks a type, and
        // reads a failed open as a fault: the timer thread the start's delayed symbol sorting
        // made runs its first call here, before every descriptor is taken.
        std::promise<void> timerRan;
        pf::DispatchQueue::getGlobalQueue(pf::DispatchPriority::Background)->after(0, [&timerRan] { timerRan.set_value(); });
        timerRan.get_future().wait();
        const pf::test::AllDescriptorsTaken taken;
        pf::ProcessCapture::freeSpareDescriptor();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::printf("after the recovery, the next crash file %s\n", fd >= 0 ? "opens" : "cannot open");
        std::fflush(stdout);
        return;
    }
    if (kind == "chained") {
        logWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Opens between the closes keep the kernel from folding equal events into one.
        ::inotify_add_watch(logWatch, reporter.crashReportDirectory().c_str(), IN_OPEN | IN_CLOSE_WRITE);
        pf::raiseDeliberateFault(SIGSEGV);
    }
    if (kind == "overflow") {
        auto queue = pf::DispatchQueue::create("com.trevlin.overflow");
        queue->async([] { sink = overflow(0); });
        std::promise<void>().get_future().wait_for(std::chrono::seconds(30));
        std::exit(3);
    }
    if (kind == "together" || kind == "together-chained") {
        std::latch released(2);
        std::thread first([&released] {
            released.arrive_and_wait();
            pf::raiseDeliberateFault(SIGSEGV);
        });
        released.arrive_and_wait();
        pf::raiseDeliberateFault(SIGSEGV);
        first.join();
    }
    if (kind == "exceptions-together") {
        std::latch released(2);
        auto throwing = [&released](const char* reason) {
            released.arrive_and_wait();
            throw std::runtime_error(reason);
        };
        std::thread first(throwing, "the first thread's reason");
        std::thread second(throwing, "the second thread's reason");
        first.join();  // never: the first to terminate ends the process
        second.join();
    }
    if (kind == "threads") {
        std::latch parked(100);
        for (int i = 0; i < 100; ++i) std::thread([&parked] { parkDeep(150, parked); }).detach();
        parked.wait();
        crashFrameOne("SIGSEGV");
    }
    crashFrameOne(kind);
}

// ---- The parent's side ----

struct Crash {
    int rawStatus = 0;
    std::string output;
    std::string logPath;
};

class TallyCrashCaptureTest : public ::testing::Test {
protected:
    Crash crash(const std::string& kind, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        pf::test::ScopedEnv home("TREVLIN_HOME", home_.path().c_str());
        pf::test::ScopedEnv what(kKindVariable, kind.c_str());
        // The sanitizers' own handlers stay out of the way, so that ours is the one that runs.
        pf::test::ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                                                 "handle_sigill=0:handle_abort=0:handle_sigtrap=0:use_sigaltstack=0");
        pf::test::ScopedEnv ubsan("UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                                                   "handle_abort=0:print_stacktrace=1:halt_on_error=1");
        pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=TallyCrashCaptureChildProcess.Crash", "--gtest_catch_exceptions=0"},
                                     pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Discard);
        Crash result;
        result.output = child.readToEnd(pf::test::ChildProcess::Stream::Out, deadline).value_or("");
        result.rawStatus = child.waitForStatus(deadline).value_or(-1);
        result.logPath = logPath();
        return result;
    }

    std::string logPath() const {
        return home_.path() + "/Library/Caches/com.plausiblelabs.crashreporter.data/com.trevlin_crash-test/live_report.klcrash";
    }

    pf::test::TempHome home_;
};

const test::CrashLogText* crashedThread(const test::CrashLogText& log) {
    for (const auto& t : log.all("threads"))
        if (t.value("crashed") == "true") return &t;
    return nullptr;
}

// Where this executable's text segment lies in the file's addresses.
std::uint64_t textVirtualAddress() {
    std::uint64_t vaddr = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_X)) {
                    *static_cast<std::uint64_t*>(out) = info->dlpi_phdr[i].p_vaddr;
                    return 1;
                }
            }
            return 1;
        },
        &vaddr);
    return vaddr;
}

std::string executablePath() {
    char path[4096] = {};
    return ::readlink("/proc/self/exe", path, sizeof path - 1) > 0 ? path : "";
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Function names addr2line gives for the thread's frames inside this executable.
std::vector<std::string> functionsOf(const test::CrashLogText& thread, const test::CrashLogText& log) {
    const test::CrashLogText* self = nullptr;
    for (const auto& image : log.all("binary_images"))
        if (image.value("name") == executablePath()) self = &image;
    if (!self) return {};
    const std::uint64_t base = std::stoull(self->value("base_address"));
    const std::uint64_t size = std::stoull(self->value("size"));
    std::string addresses;
    const auto& frames = thread.all("frames");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::uint64_t pc = std::stoull(frames[i].value("pc"));
        if (pc < base || pc - base >= size) continue;
        if (i > 0) --pc;  // a return address: the call is the instruction before
        char hex[32];
        std::snprintf(hex, sizeof hex, " 0x%llx", static_cast<unsigned long long>(pc - base + textVirtualAddress()));
        addresses += hex;
    }
    const std::string out = ::testing::TempDir() + "/addr2line-" + std::to_string(::getpid()) + ".txt";
    if (pf::test::runCommand({"bash", "-c", "addr2line -f -C -e '" + executablePath() + "'" + addresses + " > '" + out + "'"}) != 0)
        return {};
    std::vector<std::string> names;
    std::istringstream lines(readText(out));
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n)
        if (n % 2 == 0) names.push_back(line);
    return names;
}

// Read once per file: readelf on a sanitized binary is slow on a loaded machine.
std::string buildIdOf(const std::string& path) {
    static std::map<std::string, std::string> known;
    if (const auto it = known.find(path); it != known.end()) return it->second;
    const std::string out = ::testing::TempDir() + "/build-id-" + std::to_string(::getpid()) + ".txt";
    pf::test::runCommand({"bash", "-c", "readelf -n '" + path + "' | sed -n 's/.*Build ID: //p' | tr -d ' \\n' > '" + out + "'"});
    return known[path] = readText(out);
}

// One test per signal: each runs a sanitized child and several tools, which on a loaded
// machine takes long enough that all of them in one test would outlast its time limit.
struct FatalSignal {
    const char* kind;
    int signo;
    const char* name;
    const char* code;
};

class TallyCrashCaptureSignalTest : public TallyCrashCaptureTest, public ::testing::WithParamInterface<FatalSignal> {};

INSTANTIATE_TEST_SUITE_P(Kinds, TallyCrashCaptureSignalTest,
                         ::testing::Values(FatalSignal{"SIGSEGV", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"},
                                           FatalSignal{"SIGBUS", SIGBUS, "SIGBUS", "BUS_ADRERR"},
                                           FatalSignal{"SIGFPE", SIGFPE, "SIGFPE", "FPE_INTDIV"},
                                           FatalSignal{"SIGILL", SIGILL, "SIGILL", "ILL_ILLOPN"},
                                           FatalSignal{"SIGTRAP", SIGTRAP, "SIGTRAP", "#128"},
                                           FatalSignal{"SIGABRT", SIGABRT, "SIGABRT", "#-6"},
                                           FatalSignal{"exception", SIGABRT, "SIGABRT", "#-6"}),
                         [](const ::testing::TestParamInfo<FatalSignal>& info) { return std::string(info.param.kind); });

TEST_P(TallyCrashCaptureSignalTest, EachFatalSignalLeavesALogAndEndsTheProcessWithThatSignal) {
    const FatalSignal& c = GetParam();
    const std::string exe = executablePath();
    const Crash result = crash(c.kind);
    ASSERT_TRUE(WIFSIGNALED(result.rawStatus)) << "status " << result.rawStatus;
    EXPECT_EQ(WTERMSIG(result.rawStatus), c.signo);

    struct stat info{};
    ASSERT_EQ(::stat(result.logPath.c_str(), &info), 0) << "no crash log";
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_LE(info.st_size, 65536);
    const auto log = test::CrashLogText::decodeFile(result.logPath);
    ASSERT_TRUE(log) << "protoc cannot decode the log";

    const auto* signal = log->first("signal");
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->value("name"), c.name);
    EXPECT_EQ(signal->value("code"), c.code);
    EXPECT_EQ(log->first("system_info")->value("architecture"), "X86_64");
    EXPECT_EQ(log->first("system_info")->value("operating_system"), "OS_UNKNOWN");
    EXPECT_EQ(log->first("application_info")->value("identifier"), kIdentifier);
    EXPECT_EQ(log->first("process_info")->value("process_path"), exe);

    const auto* crashed = crashedThread(*log);
    ASSERT_NE(crashed, nullptr);
    const auto& registers = crashed->all("registers");
    ASSERT_EQ(registers.size(), 18u);
    EXPECT_EQ(registers[0].value("name"), "rip");
    EXPECT_EQ(registers[0].value("value"), crashed->all("frames").at(0).value("pc"));
    EXPECT_EQ(registers[2].value("name"), "rsp");

    const auto functions = functionsOf(*crashed, *log);
    std::string joined;
    for (const auto& f : functions) joined += f + "\n";
    const auto three = joined.find("crashFrameThree");
    const auto two = joined.find("crashFrameTwo");
    const auto one = joined.find("crashFrameOne");
    EXPECT_TRUE(three != std::string::npos && two != std::string::npos && one != std::string::npos &&
                three < two && two < one)
        << joined;

    bool sawSelf = false;
    bool sawLibc = false;
    for (const auto& image : log->all("binary_images")) {
        const std::string& name = image.value("name");
        const bool isSelf = name == exe;
        const bool isLibc = name.find("/libc.so") != std::string::npos;
        if (!isSelf && !isLibc) continue;
        (isSelf ? sawSelf : sawLibc) = true;
        EXPECT_EQ(test::hexOf(image.value("uuid")), buildIdOf(name).substr(0, 32)) << name;
    }
    EXPECT_TRUE(sawSelf);
    EXPECT_TRUE(sawLibc);

    // The SDK's own reader agrees.
    pf::Error error;
    const auto bytes = pf::FileUtil::readFile(result.logPath);
    ASSERT_TRUE(bytes);
    const auto report = TallyKLCrashReport::initWithData(*bytes, &error);
    ASSERT_TRUE(report) << error.localizedDescription();
    EXPECT_EQ(report->signalInfo().name, c.name);
    EXPECT_EQ(report->threads().size(), log->all("threads").size());
    EXPECT_EQ(report->images().size(), log->all("binary_images").size());
    const auto* image = report->imageForAddress(std::stoull(crashed->all("frames").at(1).value("pc")));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->imageUUID, buildIdOf(image->imageName).substr(0, 32));
}

TEST_F(TallyCrashCaptureTest, AnUncaughtExceptionIsRecordedWithItsThrowSite) {
    const Crash result = crash("exception");
    ASSERT_TRUE(WIFSIGNALED(result.rawStatus));
    const auto log = test::CrashLogText::decodeFile(result.logPath);
    ASSERT_TRUE(log);
    const auto* exception = log->first("exception");
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->value("name"), "std::runtime_error");
    EXPECT_EQ(exception->value("reason"), "the reactor is out of coolant");
    // The throw site's callers (the throwing function's own frame is the runtime's to skip).
    std::string joined;
    for (const auto& f : functionsOf(*exception, *log)) joined += f + "\n";
    EXPECT_NE(joined.find("crashFrameThree"), std::string::npos) << joined;
}

TEST_F(TallyCrashCaptureTest, AStackOverflowOnAQueueThreadIsCaught) {
    const Crash result = crash("overflow");
    ASSERT_TRUE(WIFSIGNALED(result.rawStatus)) << result.rawStatus;
    EXPECT_EQ(WTERMSIG(result.rawStatus), SIGSEGV);
    const auto log = test::CrashLogText::decodeFile(result.logPath);
    ASSERT_TRUE(log);
    const auto* crashed = crashedThread(*log);
    ASSERT_NE(crashed, nullptr);
    std::string joined;
    for (const auto& f : functionsOf(*crashed, *log)) joined += f + "\n";
    EXPECT_NE(joined.find("overflow"), std::string::npos);
}

TEST_F(TallyCrashCaptureTest, ACorruptStackYieldsFewerFramesNotASecondCrash) {
    const Crash result = crash("corrupt");
    ASSERT_TRUE(WIFSIGNALED(result.rawStatus));
    EXPECT_EQ(WTERMSIG(result.rawStatus), SIGSEGV);
    const auto log = test::CrashLogText::decodeFile(result.logPath);
    ASSERT_TRUE(log);
    const auto* crashed = crashedThread(*log);
    ASSERT_NE(crashed, nullptr);
    // The fault, its caller (crashNow) and crashNow's caller, whose frame pointer was broken.
    EXPECT_EQ(crashed->all("frames").size(), 3u);
    EXPECT_EQ(log->first("signal")->value("name"), "SIGSEGV");
}

TEST_F(TallyCrashCaptureTest, AnIgnoredSignalIsSwallowedAndAnEarlierHandlerStillRuns) {
    const Crash ignored = crash("ignored");
    ASSERT_TRUE(WIFEXITED(ignored.rawStatus)) << ignored.rawStatus;
    EXPECT_EQ(WEXITSTATUS(ignored.rawStatus), 0);
    EXPECT_NE(ignored.output.find("survived"), std::string::npos);
    EXPECT_TRUE(test::CrashLogText::decodeFile(ignored.logPath));

    const Crash chained = crash("chained");
    // The crash callback stands in the chain once per crash signal: the log is written once.
    EXPECT_NE(chained.output.find("previous handler ran; log written 1 time(s), threads held 0"), std::string::npos) << chained.output;
    ASSERT_TRUE(WIFSIGNALED(chained.rawStatus));
    EXPECT_EQ(WTERMSIG(chained.rawStatus), SIGSEGV);
    EXPECT_TRUE(test::CrashLogText::decodeFile(chained.logPath));
}

TEST_F(TallyCrashCaptureTest, AReporterThatFailedToArmLetsTheCrashEndTheProcess) {
    const Crash result = crash("unarmed");
    ASSERT_TRUE(WIFSIGNALED(result.rawStatus)) << "status " << result.rawStatus;
    EXPECT_EQ(WTERMSIG(result.rawStatus), SIGABRT);
    EXPECT_FALSE(pf::FileUtil::fileExists(result.logPath));
}

// The log takes the spare descriptor for its open and gives it back once closed, so that a
// process an earlier handler recovers still has one for its next crash.
TEST_F(TallyCrashCaptureTest, ACrashAnEarlierHandlerRecoversFromLeavesTheSpareForTheNext) {
    const Crash recovered = crash("recovered");
    ASSERT_TRUE(WIFEXITED(recovered.rawStatus)) << recovered.rawStatus;
    EXPECT_EQ(WEXITSTATUS(recovered.rawStatus), 0);
    EXPECT_TRUE(test::CrashLogText::decodeFile(recovered.logPath));
    EXPECT_NE(recovered.output.find("the next crash file opens"), std::string::npos) << recovered.output;
}

// A link standing in the log's place is not followed, whether what it names is there or not:
// the log takes the link's place.
TEST_F(TallyCrashCaptureTest, ALinkInTheLogsPlaceIsReplacedNotFollowed) {
    const std::string elsewhere = home_.path() + "/elsewhere";
    ASSERT_TRUE(pf::FileUtil::createDirectory(elsewhere, 0755, nullptr));
    const std::string existing = elsewhere + "/kept";
    const struct {
        const char* name;
        std::string target;
    } cases[] = {
        {"a dangling link", elsewhere + "/made-by-the-crash"},
        {"a link to a file", existing},
        {"links in a loop", logPath()},
    };
    ASSERT_TRUE(pf::FileUtil::createDirectory(logPath().substr(0, logPath().rfind('/')), 0755, nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pf::FileUtil::writeAtomically(existing, pf::Data{'k', 'e', 'p', 't'}));
        ASSERT_EQ(::symlink(c.target.c_str(), logPath().c_str()), 0);
        const Crash result = crash("SIGSEGV");
        ASSERT_TRUE(WIFSIGNALED(result.rawStatus)) << "status " << result.rawStatus;
        EXPECT_EQ(WTERMSIG(result.rawStatus), SIGSEGV);
        EXPECT_FALSE(pf::FileUtil::fileExists(elsewhere + "/made-by-the-crash"));
        EXPECT_EQ(pf::FileUtil::readFile(existing), (pf::Data{'k', 'e', 'p', 't'}));
        struct stat info{};
        ASSERT_EQ(::lstat(result.logPath.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << std::oct << info.st_mode;
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(test::CrashLogText::decodeFile(result.logPath));
        ASSERT_TRUE(pf::FileUtil::removeItem(result.logPath));
    }
}

// Nothing but a file is opened in the log's place: a FIFO would hold the dying process until a
// reader came (and feed the log to it), a socket cannot be opened. Either goes, the log in its place.
TEST_F(TallyCrashCaptureTest, AFifoOrSocketInTheLogsPlaceIsReplaced) {
    struct Case {
        const char* name;
        mode_t type;
        bool read;  // a reader holds the FIFO open
    };
    const Case cases[] = {{"a FIFO", S_IFIFO, false}, {"a FIFO being read", S_IFIFO, true}, {"a socket", S_IFSOCK, false}};
    ASSERT_TRUE(pf::FileUtil::createDirectory(logPath().substr(0, logPath().rfind('/')), 0755, nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::mknod(logPath().c_str(), c.type | 0600, 0), 0) << std::strerror(errno);
        const int reader = c.read ? ::open(logPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(reader >= 0, c.read) << std::strerror(errno);
        // The log takes a few seconds at most; a child held at the open never ends on its own.
        const Crash result = crash("SIGSEGV", std::chrono::seconds(30));
        if (reader >= 0) ::close(reader);
        ASSERT_TRUE(WIFSIGNALED(result.rawStatus)) << "status " << result.rawStatus;
        EXPECT_EQ(WTERMSIG(result.rawStatus), SIGSEGV);
        struct stat info{};
        ASSERT_EQ(::lstat(result.logPath.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << std::oct << info.st_mode;
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(test::CrashLogText::decodeFile(result.logPath));
        ASSERT_TRUE(pf::FileUtil::removeItem(result.logPath));
    }
}

// The folder is named after the identifier, and no folder name may pass 255 bytes: a longer
// identifier still has its crash recorded, where the next start looks for it.
TEST_F(TallyCrashCaptureTest, ACrashOfAnApplicationWithAVeryLongIdentifierIsRecorded) {
    const std::string identifier = "com.trevlin/" + std::string(300, 'x');
    const std::string path = TallyKLCrashReporter(identifier, "7.1", {0, 3}).crashReportPath();
    pf::test::ScopedEnv named(kIdentifierVariable, identifier.c_str());
    const Crash result = crash("SIGSEGV");
    ASSERT_TRUE(WIFSIGNALED(result.rawStatus)) << "status " << result.rawStatus << "\n" << result.output;
    EXPECT_EQ(WTERMSIG(result.rawStatus), SIGSEGV);
    const auto log = test::CrashLogText::decodeFile(path);
    ASSERT_TRUE(log) << "no crash log at " << path;
    EXPECT_EQ(log->first("signal")->value("name"), "SIGSEGV");
}

// Two threads fault at once, with the default action before the reporter's or a handler that
// ends the process.
class TallyCrashCaptureTogetherTest : public TallyCrashCaptureTest, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Before, TallyCrashCaptureTogetherTest, ::testing::Values("together", "together-chained"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "together" ? "Default" : "EndingHandler";
                         });

TEST_P(TallyCrashCaptureTogetherTest, TwoThreadsFaultingAtOnceLeaveALogThatDecodes) {
    // The race is won or lost in microseconds: one run alone could miss it.
    for (int run = 0; run < 15; ++run) {
        const Crash result = crash(GetParam());
        ASSERT_TRUE(WIFSIGNALED(result.rawStatus)) << "run " << run << ", status " << result.rawStatus;
        EXPECT_EQ(WTERMSIG(result.rawStatus), SIGSEGV) << "run " << run;
        const auto bytes = pf::FileUtil::readFile(result.logPath);
        ASSERT_TRUE(bytes) << "run " << run << ": no crash log";
        pf::Error error;
        ASSERT_TRUE(TallyKLCrashReport::initWithData(*bytes, &error))
            << "run " << run << ": " << bytes->size() << " bytes, " << error.localizedDescription();
        ASSERT_TRUE(pf::FileUtil::removeItem(result.logPath));
    }
}

// Both threads' terminations store their exception at once: one of them is in the log, whole.
TEST_F(TallyCrashCaptureTest, TwoThreadsTerminatingAtOnceLeaveOneOfTheirExceptions) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const Crash result = crash("exceptions-together");
        ASSERT_TRUE(WIFSIGNALED(result.rawStatus)) << "status " << result.rawStatus;
        EXPECT_EQ(WTERMSIG(result.rawStatus), SIGABRT);
        const auto bytes = pf::FileUtil::readFile(result.logPath);
        ASSERT_TRUE(bytes) << "no crash log";
        pf::Error error;
        const auto report = TallyKLCrashReport::initWithData(*bytes, &error);
        ASSERT_TRUE(report) << error.localizedDescription();
        ASSERT_TRUE(report->exceptionInfo()) << "the log was written before the exception was in place";
        EXPECT_EQ(report->exceptionInfo()->exceptionName, "std::runtime_error");
        const std::string& reason = report->exceptionInfo()->exceptionReason;
        EXPECT_TRUE(reason == "the first thread's reason" || reason == "the second thread's reason") << reason;
        ASSERT_TRUE(pf::FileUtil::removeItem(result.logPath));
    }
}

TEST_F(TallyCrashCaptureTest, AReportOfManyDeepThreadsIsCutToTheLimitAndStillDecodes) {
    const Crash result = crash("threads");
    ASSERT_TRUE(WIFSIGNALED(result.rawStatus));
    struct stat info{};
    ASSERT_EQ(::stat(result.logPath.c_str(), &info), 0);
    EXPECT_LE(info.st_size, 65536);
    EXPECT_GT(info.st_size, 32768);  // cut to the limit, not to nothing
    const auto log = test::CrashLogText::decodeFile(result.logPath);
    ASSERT_TRUE(log);
    const auto* crashed = crashedThread(*log);
    ASSERT_NE(crashed, nullptr);
    EXPECT_EQ(crashed->all("registers").size(), 18u);
    EXPECT_GE(crashed->all("frames").size(), 3u);
    EXPECT_TRUE(log->first("signal"));
    EXPECT_FALSE(log->all("binary_images").empty());
}

} // namespace
} // namespace tally
