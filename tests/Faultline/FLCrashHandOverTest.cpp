// Faultline's record at a crash stops every other thread; what happens to them when the signal
// goes on to the handler installed before the kit's. One that takes stopped threads as they
// are (as Tally's chain does) must find them still stopped, on the re-raise and on a real
// fault alike: one stop serves both. One that knows nothing of them must find them running,
// or it stalls on the first thread it waits for.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "Faultline/FLContext.h"
#include "Faultline/FLCrashFile.h"
#include "Faultline/FLCrashtimeSource.h"
#include "Faultline/FLSignalCapture.h"
#include "platform/crashtime/DeliberateFault.h"
#include "platform/crashtime/ProcessCapture.h"
#include "platform/crashtime/SafeFormat.h"
#include "tests/Faultline/ReadyContext.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CrashChildThreads.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace faultline {
namespace {

constexpr const char* kDirVariable = "FAULTLINE_HANDOVER_DIR";
constexpr const char* kEarlierVariable = "FAULTLINE_HANDOVER_EARLIER";
constexpr const char* kCrashVariable = "FAULTLINE_HANDOVER_CRASH";
constexpr int kParked = 3;

// ---- The child's side ----

const pf::test::CrashChildThreads* threads = nullptr;

void say(const char* format, std::initializer_list<pf::SafeFormatArg> args) {
    char line[128];
    const std::size_t length = pf::safeFormat(line, sizeof line, format, args);
    (void)!::write(STDOUT_FILENO, line, length);
}

void dieByDefault(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Takes the threads as the kit's capture left them, as Tally's chain does, and lets them go.
void holdingEarlier(int signal, siginfo_t*, void* context) {
    pf::ProcessCapture& capture = pf::ProcessCapture::shared();
    const bool held = capture.holdsThreads();
    capture.capture(pf::RegisterState::fromContext(*static_cast<const ucontext_t*>(context)), false);
    int stopped = 0;
    for (int i = 0; i < capture.threadCount(); ++i) stopped += !capture.thread(i).crashed && capture.thread(i).hasState;
    capture.release();
    const bool every = stopped == capture.threadCount() - 1 && stopped >= kParked + 1;
    say("held %d, every thread stopped %d\n", {held ? 1 : 0, every ? 1 : 0});
    dieByDefault(signal);
}

// Knows nothing of stopped threads: asks one of the app's threads for an answer and waits.
void foreignEarlier(int signal, siginfo_t*, void*) {
    const bool held = pf::ProcessCapture::shared().holdsThreads();
    const bool answered = threads->helperAnswers(60000);
    say("held %d, answered %d\n", {held ? 1 : 0, answered ? 1 : 0});
    dieByDefault(signal);
}

TEST(FLCrashHandOverChildProcess, Crash) {
    if (std::getenv(kDirVariable) == nullptr) GTEST_SKIP();
    const std::string dir = std::getenv(kDirVariable);
    const bool holding = std::string(std::getenv(kEarlierVariable)) == "holding";
    struct sigaction earlier{};
    earlier.sa_sigaction = holding ? holdingEarlier : foreignEarlier;
    earlier.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&earlier.sa_mask);
    if (holding) pf::ProcessCapture::declareHoldingHandler(holdingEarlier);
    for (int signal : FLSignalCapture::kSignals) ::sigaction(signal, &earlier, nullptr);

    FLContext* context = test::crashContextIn(dir);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(FLCrashtimeSource::prepare());
    static FLCrashtimeSource source;
    FLSignalCapture::install(*context, source);

    static const pf::test::CrashChildThreads parked(kParked);
    threads = &parked;
    pf::raiseDeliberateFault(pf::deliberateFaultSignal(std::getenv(kCrashVariable)));
}

// ---- The parent's side ----

TEST(FLCrashHandOverTest, TheEarlierHandlerFindsTheThreadsAsItCanUseThem) {
    struct Case {
        const char* earlier;
        const char* crash;  // a real fault, which the kit lets fault again, or a raised signal
        int signal;
        std::string said;
    };
    const Case cases[] = {
        {"holding", "SIGSEGV", SIGSEGV, "held 1, every thread stopped 1"},
        {"holding", "SIGABRT", SIGABRT, "held 1, every thread stopped 1"},
        {"foreign", "SIGSEGV", SIGSEGV, "held 0, answered 1"},
        {"foreign", "SIGABRT", SIGABRT, "held 0, answered 1"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.earlier) + " earlier handler, " + c.crash;
        pf::test::TempHome home;
        pf::test::ScopedEnv dir(kDirVariable, home.path().c_str());
        pf::test::ScopedEnv earlier(kEarlierVariable, c.earlier);
        pf::test::ScopedEnv crash(kCrashVariable, c.crash);
        // The sanitizers' own handlers stay out of the way, so that the kit's is the one that runs.
        pf::test::ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                                                 "handle_sigill=0:handle_abort=0:handle_sigtrap=0:allow_user_segv_handler=1");
        pf::test::ScopedEnv ubsan("UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
        pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=FLCrashHandOverChildProcess.Crash"},
                                     pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Discard);
        const std::string said = child.readToEnd(pf::test::ChildProcess::Stream::Out, std::chrono::seconds(60)).value_or("");
        const int status = child.waitForStatus(std::chrono::seconds(60)).value_or(-1);
        ASSERT_TRUE(WIFSIGNALED(status)) << what << ": status " << status << ", said " << said;
        EXPECT_EQ(WTERMSIG(status), c.signal) << what;
        EXPECT_NE(said.find(c.said), std::string::npos) << what << ": said " << said;
        EXPECT_TRUE(FLCrashFile(home.path() + "/record.flrecord").isValid()) << what;
    }
}

} // namespace
} // namespace faultline
