// Tally's crash reporter and Faultline's crash capture in one process, as the app runs them,
// and in the other order: the other threads are stopped once for both, whichever handler
// runs first, and are not left stopped when a crash's fault does not come again.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "Faultline/FLCrashCapture.h"
#include "Faultline/FLCrashFile.h"
#include "Faultline/FLCrashtimeSource.h"
#include "analytics/Source/TallyKLCrashReport.h"
#include "analytics/Source/TallyKLCrashReporter.h"
#include "platform/crashtime/ProcessCapture.h"
#include "platform/crashtime/SafeFormat.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CrashChildThreads.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace {

constexpr const char* kOrderVariable = "CRASH_PAIR_ORDER";    // "tally first" (the app's) or "faultline first"
constexpr const char* kCrashVariable = "CRASH_PAIR_CRASH";    // "fault" (a write to a protected page), "abort", "exception",
                                                              // "abort, no descriptor left", or "SIGSYS, then abort, no
                                                              // descriptor left"
constexpr const char* kBeforeVariable = "CRASH_PAIR_BEFORE";  // the action both were installed over; "returning on SIGSYS"
                                                              // for that signal only
constexpr const char* kMendVariable = "CRASH_PAIR_MEND";      // "1": Faultline's crash callback mends the fault
constexpr int kParked = 3;

// ---- The child's side ----

volatile char* protectedPage = nullptr;

void say(const char* format, std::initializer_list<pf::SafeFormatArg> args) {
    char line[1024];
    const std::size_t length = pf::safeFormat(line, sizeof line, format, args);
    (void)!::write(STDOUT_FILENO, line, length);
}

volatile int sink;

// A few frames of this executable's own over the crash, as an app's stack has: a stack
// walk through the C library's frames needs them to find the chain again.
[[gnu::noinline]] void crashFrom(const std::string& how, int frames) {
    if (frames > 0) {
        crashFrom(how, frames - 1);
        sink = frames;
        return;
    }
    if (how == "abort") std::abort();
    if (how == "exception") throw std::runtime_error("uncaught");
    *protectedPage = 1;
}

// Every descriptor the process may have, taken (a lower limit keeps the opens few).
void fillTheDescriptorTable() {
    // The sanitizer's type check reads an object's type through a pipe the first time it
    // meets it: met now, while descriptors remain, it is not met again at crash time.
    faultline::FLCrashtimeSource source;
    const faultline::FLCrashSource& base = source;
    (void)base.threadCount();
    (void)source.imageCount();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
}

void mendTheFault() { ::mprotect(const_cast<char*>(protectedPage), ::sysconf(_SC_PAGESIZE), PROT_READ | PROT_WRITE); }

// Stands for the default action at the end of both chains, as a handler that takes the
// stopped threads as they are: tells how often they were stopped.
void holdingBefore(int signal, siginfo_t*, void*) {
    const pf::ProcessCapture& capture = pf::ProcessCapture::shared();
    say("stops %u, held %d\n", {capture.stops(), capture.holdsThreads() ? 1 : 0});
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// A handler that lets the crash pass.
void returningBefore(int, siginfo_t*, void*) {}

void installBefore(const std::string& before) {
    if (before == "none") return;
    const bool holding = before == "holding";
    struct sigaction action{};
    action.sa_sigaction = holding ? holdingBefore : returningBefore;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (before == "returning on SIGSYS") {
        ::sigaction(SIGSYS, &action, nullptr);
        return;
    }
    for (int signal : {SIGSEGV, SIGABRT}) ::sigaction(signal, &action, nullptr);
    if (holding) pf::ProcessCapture::declareHoldingHandler(holdingBefore);
}

std::string recordPathOf(std::string identifier) {
    std::erase(identifier, '-');
    for (char& c : identifier) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return faultline::FLCrashCapture::applicationDirectory() + "/" + identifier + ".flrecord";
}

TEST(BothReportersChildProcess, Crash) {
    if (std::getenv(kOrderVariable) == nullptr) GTEST_SKIP();
    const bool tallyFirst = std::string(std::getenv(kOrderVariable)) == "tally first";
    installBefore(std::getenv(kBeforeVariable));
    void* page = ::mmap(nullptr, ::sysconf(_SC_PAGESIZE), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    protectedPage = static_cast<char*>(page);
    const auto complete = std::string(std::getenv(kMendVariable)) == "1" ? mendTheFault : nullptr;

    tally::TallyKLCrashReporter reporter("com.trevlin.crash-pair", "1", {0, 3});
    std::string error;
    std::optional<std::string> identifier;
    if (!tallyFirst) identifier = faultline::FLCrashCapture::start("key", complete);
    ASSERT_TRUE(reporter.enable(&error)) << error;
    if (tallyFirst) identifier = faultline::FLCrashCapture::start("key", complete);
    ASSERT_TRUE(identifier);
    say("log %s\n", {reporter.crashReportPath().c_str()});
    say("record %s\n", {recordPathOf(*identifier).c_str()});

    static const pf::test::CrashChildThreads threads(kParked);
    std::string how = std::getenv(kCrashVariable);
    // Faultline alone takes SIGSYS; the handler it was installed over recovers.
    if (how == "SIGSYS, then abort, no descriptor left") {
        ::raise(SIGSYS);
        how = "abort, no descriptor left";
    }
    if (how == "abort, no descriptor left") {
        fillTheDescriptorTable();
        how = "abort";
    }
    // On a thread of its own: the test body's caller would catch it.
    if (how == "exception") std::thread([&how] { crashFrom(how, 3); }).join();
    crashFrom(how, 3);

    // Still here: the fault did not come again. The helper answers only if running.
    const bool held = pf::ProcessCapture::shared().holdsThreads();
    const bool answered = threads.helperAnswers(60000);
    say("went on, held %d, answered %d\n", {held ? 1 : 0, answered ? 1 : 0});
    ::_exit(0);
}

// ---- The parent's side ----

struct Crash {
    int status = -1;  // the raw wait status
    std::string said;
    std::string logPath;
    std::string recordPath;
};

std::string lineAfter(const std::string& text, const std::string& key) {
    const auto at = text.find(key + " ");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
}

class BothReportersTest : public testing::Test {
protected:
    Crash crash(const char* order, const char* how, const char* before, bool mend) {
        pf::test::ScopedEnv homeVariable("TREVLIN_HOME", home_.path().c_str());
        pf::test::ScopedEnv orderVariable(kOrderVariable, order);
        pf::test::ScopedEnv crashVariable(kCrashVariable, how);
        pf::test::ScopedEnv beforeVariable(kBeforeVariable, before);
        pf::test::ScopedEnv mendVariable(kMendVariable, mend ? "1" : "0");
        // The sanitizers' own handlers stay out of the way, so that the reporters' run.
        pf::test::ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                                                 "handle_sigill=0:handle_abort=0:handle_sigtrap=0:allow_user_segv_handler=1");
        pf::test::ScopedEnv ubsan("UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
        pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=BothReportersChildProcess.Crash"},
                                     pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Discard);
        Crash result;
        result.said = child.readToEnd(pf::test::ChildProcess::Stream::Out, std::chrono::seconds(90)).value_or("");
        result.status = child.waitForStatus(std::chrono::seconds(90)).value_or(-1);
        result.logPath = lineAfter(result.said, "log");
        result.recordPath = lineAfter(result.said, "record");
        return result;
    }

    // Whether Tally's log has the crashed thread's own stack: a frame in this executable,
    // which a capture of a re-raise inside a handler on the alternate stack lacks.
    static bool crashedThreadReachesTheApp(const std::string& logPath) {
        const auto bytes = pf::FileUtil::readFile(logPath);
        if (!bytes) return false;
        const auto report = tally::TallyKLCrashReport::initWithData(*bytes, nullptr);
        if (!report) return false;
        char exe[4096] = {};
        if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return false;
        for (const auto& thread : report->threads()) {
            if (!thread.crashed) continue;
            for (const auto& frame : thread.stackFrames) {
                const auto* image = report->imageForAddress(frame.instructionPointer);
                if (image != nullptr && image->imageName == exe) return true;
            }
        }
        return false;
    }

    // The same of Faultline's record: the crashed thread's frames reach this executable.
    static bool crashedThreadReachesTheApp(const faultline::FLCrashFile& record) {
        char exe[4096] = {};
        if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return false;
        const pf::Value& data = record.crashData();
        const auto* images = data["binary_images"].asArray();
        const auto* threads = data["threads"].asArray();
        const auto* crashed = data["crashed_thread"].asInteger();
        if (!images || !threads || !crashed || *crashed < 0 || static_cast<std::size_t>(*crashed) >= threads->size()) return false;
        const auto* frames = (*threads)[static_cast<std::size_t>(*crashed)].asArray();
        if (!frames) return false;
        const auto number = [](const pf::Value& value) { return value.asInteger() ? *value.asInteger() : 0; };
        for (const auto& image : *images) {
            if (image["path"] != pf::Value(exe)) continue;
            for (const auto& frame : *frames) {
                const auto offset = number(frame["address"]) - number(image["address"]);
                if (offset >= 0 && offset < number(image["size"])) return true;
            }
        }
        return false;
    }

    static bool written(const std::string& path) {
        struct stat info{};
        return !path.empty() && ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
    }

    pf::test::TempHome home_;
};

TEST_F(BothReportersTest, OneStopServesBothReportersInEitherOrder) {
    const struct {
        const char* order;
        const char* crash;
        int signal;
    } cases[] = {
        {"tally first", "fault", SIGSEGV},
        {"tally first", "abort", SIGABRT},
        {"tally first", "exception", SIGABRT},
        {"faultline first", "fault", SIGSEGV},
        {"faultline first", "abort", SIGABRT},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.order) + ", " + c.crash;
        const Crash crash = this->crash(c.order, c.crash, "holding", false);
        ASSERT_TRUE(WIFSIGNALED(crash.status)) << what << ": status " << crash.status << ", said " << crash.said;
        EXPECT_EQ(WTERMSIG(crash.status), c.signal) << what;
        EXPECT_NE(crash.said.find("stops 1, held 1"), std::string::npos) << what << ": said " << crash.said;
        EXPECT_TRUE(written(crash.logPath)) << what << ": no crash log at " << crash.logPath;
        EXPECT_TRUE(crashedThreadReachesTheApp(crash.logPath)) << what;
        faultline::FLCrashFile record(crash.recordPath);
        ASSERT_TRUE(record.isValid()) << what << ": " << crash.recordPath;
        // Whichever reporter stopped them, the record names the threads.
        const auto* names = record.crashData()["thread_names"].asArray();
        ASSERT_NE(names, nullptr) << what;
        EXPECT_NE(std::find(names->begin(), names->end(), pf::Value(pf::test::CrashChildThreads::parkedName(0))), names->end()) << what;
        ::unlink(crash.logPath.c_str());
        ::unlink(crash.recordPath.c_str());
    }
}

// Faultline's crash callback mends the fault, so it would not come again: Tally's log is
// written all the same, and no thread stays stopped for a handler that never comes.
TEST_F(BothReportersTest, AFaultThatDoesNotComeAgainLeavesNoThreadStopped) {
    const struct {
        const char* before;
        bool dies;
        const char* said;
    } cases[] = {
        {"none", true, ""},
        {"returning", false, "went on, held 0, answered 1"},
    };
    for (const auto& c : cases) {
        const Crash crash = this->crash("tally first", "fault", c.before, true);
        if (c.dies) {
            ASSERT_TRUE(WIFSIGNALED(crash.status)) << c.before << ": status " << crash.status << ", said " << crash.said;
            EXPECT_EQ(WTERMSIG(crash.status), SIGSEGV) << c.before;
        } else {
            ASSERT_TRUE(WIFEXITED(crash.status) && WEXITSTATUS(crash.status) == 0) << c.before << ": status " << crash.status;
            EXPECT_NE(crash.said.find(c.said), std::string::npos) << c.before << ": said " << crash.said;
        }
        EXPECT_TRUE(written(crash.logPath)) << c.before << ": no crash log at " << crash.logPath;
        EXPECT_TRUE(faultline::FLCrashFile(crash.recordPath).isValid()) << c.before;
        ::unlink(crash.logPath.c_str());
        ::unlink(crash.recordPath.c_str());
    }
}

// With the process's descriptor table full, both still write their files, and in each the
// crashed thread is there with its frames, whichever reporter runs first.
TEST_F(BothReportersTest, AFullDescriptorTableStillLeavesBothFilesWithTheCrashedThread) {
    for (const char* order : {"tally first", "faultline first"}) {
        const Crash crash = this->crash(order, "abort, no descriptor left", "none", false);
        ASSERT_TRUE(WIFSIGNALED(crash.status)) << order << ": status " << crash.status << ", said " << crash.said;
        EXPECT_EQ(WTERMSIG(crash.status), SIGABRT) << order;
        EXPECT_TRUE(crashedThreadReachesTheApp(crash.logPath)) << order << ": " << crash.logPath;
        const faultline::FLCrashFile record(crash.recordPath);
        EXPECT_TRUE(record.isValid()) << order << ": " << crash.recordPath;
        EXPECT_TRUE(crashedThreadReachesTheApp(record)) << order;
        ::unlink(crash.logPath.c_str());
        ::unlink(crash.recordPath.c_str());
    }
}

// A crash another handler recovers from spends the spare descriptor on Faultline's record:
// the next crash, with the table full, still leaves Tally's log. (Faultline goes first in the
// chain: with Tally in front, Faultline's handling of the first crash sets Tally's action back
// to the default.)
TEST_F(BothReportersTest, ARecoveredCrashLeavesTheSpareForTheNext) {
    const Crash crash = this->crash("tally first", "SIGSYS, then abort, no descriptor left", "returning on SIGSYS", false);
    ASSERT_TRUE(WIFSIGNALED(crash.status)) << "status " << crash.status << ", said " << crash.said;
    EXPECT_EQ(WTERMSIG(crash.status), SIGABRT);
    EXPECT_TRUE(crashedThreadReachesTheApp(crash.logPath)) << crash.logPath;
    const faultline::FLCrashFile record(crash.recordPath);
    ASSERT_TRUE(record.isValid()) << crash.recordPath;
    EXPECT_EQ(record.crashData()["signal"]["number"], pf::Value(SIGSYS));
}

} // namespace
