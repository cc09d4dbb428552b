#pragma once
// Every thread's registers and stack of the running process, gathered at crash time (or for a
// live report) into buffers prepared beforehand.
//
// The calling thread gives its own registers (a signal's machine context, or a captured
// state). Every other thread is stopped by a reserved real-time signal sent with tgkill: its
// handler stores the thread's machine context and waits, time-bounded, until release(). A
// thread that does not answer in time (the signal blocked, the thread stuck in the kernel) is
// listed without name, registers or frames. Until it has answered, each thread may run only
// on the capturing thread's processor, which it gets as soon as that thread waits: woken where
// it last ran, it would queue behind that processor's work. Stacks are walked by frame
// pointers with fault-free reads; with symbols asked for, each frame gets the dynamic symbol
// that holds it.
//
// prepare() runs outside crash time and once per process, and touches the memory a capture
// writes, so that a crash does not stop for page faults; capture() and release() allocate
// nothing and take no locks. One capture runs at a time (callers serialise live reports; a
// crash handler runs once).

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/crashtime/RegisterState.h"
#include "platform/crashtime/SafeMemory.h"

namespace pf {

struct CapturedFrame {
    std::uint64_t pc = 0;
    std::uint64_t symbolStart = 0;
    std::uint64_t symbolName = 0;  // address of the NUL-terminated name; 0 without a symbol
    std::uint32_t symbolNameLength = 0;
};

struct CapturedThread {
    static constexpr std::size_t kNameCapacity = 16;  // the kernel's limit, NUL included

    pid_t id = 0;
    char name[kNameCapacity] = {};
    bool crashed = false;
    bool hasState = false;
    RegisterState state;
    std::uint32_t frameCount = 0;
    CapturedFrame* frames = nullptr;
};

class ProcessCapture final {
public:
    static constexpr int kMaxThreads = 128;
    static constexpr std::uint32_t kMaxFrames = 512;  // per thread
    // The frames of all threads share one buffer, each thread's after the one before; the
    // first this many are touched by prepare().
    static constexpr std::uint32_t kReadyFrames = 2048;
    // The real-time signal (counted from SIGRTMIN) reserved for stopping threads.
    static constexpr int kStopSignalOffset = 4;

    static ProcessCapture& shared();

    // Maps the frame buffers, installs the stop signal's handler and takes the spare
    // descriptor; once prepared, only takes the spare again if it was used. False with errno
    // set.
    bool prepare();

    // Gathers every thread with its name; the calling thread is the crashed one, with the
    // given registers. A capture from the thread whose capture still holds the others (one
    // crash handler chained after another) takes the stopped threads as they are, signalling
    // none again: only the stacks are walked again. The names are read by every stop, as a
    // handler chained after may want them when the first did not.
    void capture(const RegisterState& callingState, bool symbolicate);
    // Lets the stopped threads go on. Nothing happens unless the calling thread's capture
    // holds them.
    void release();
    // Whether the calling thread's capture holds the other threads stopped.
    bool holdsThreads() const;

    // A crash handler that captures through this class declares itself here when it takes
    // held threads as they are and lets them go itself (when done, or before handing the
    // signal to a handler that does not). A handler chaining to an action keeps the threads
    // stopped across the call only for such a handler: any other may wait on one of the
    // stopped threads, or never return. At most kMaxHoldingHandlers; async-signal-safe reads.
    static constexpr int kMaxHoldingHandlers = 4;
    static void declareHoldingHandler(void (*handler)(int, siginfo_t*, void*));
    static bool takesHeldThreads(const struct sigaction& action);

    // A descriptor held on /dev/null from prepare() on, for the crash writers: closed just
    // before a crash file is opened, it lets that open succeed in a process whose descriptor
    // table is full. Async-signal-safe; without one held, nothing happens.
    static void freeSpareDescriptor();
    // Holds one again unless one is held: a writer takes it back once its file is closed, as
    // a later handler may recover from the crash and the process meet another. prepare() run
    // again takes it too. Async-signal-safe.
    static void rearmSpareDescriptor();

    // How often the other threads were stopped in this process: a crash whose handlers all
    // take the threads as the first one stopped them adds one.
    std::uint32_t stops() const { return stops_; }

    int threadCount() const { return threadCount_; }
    const CapturedThread& thread(int index) const { return threads_[index]; }

private:
    ProcessCapture() = default;
    void stopOthers(pid_t self, const RegisterState& callingState);
    void walkAll(bool symbolicate);
    void walk(CapturedThread& thread, bool symbolicate);

    StackWindow window_;  // each stack's top, read once per walk

    std::atomic<bool> prepared_{false};
    CapturedFrame* frameBuffer_ = nullptr;
    std::uint32_t framesUsed_ = 0;
    CapturedThread threads_[kMaxThreads];
    int threadCount_ = 0;
    pid_t pid_ = 0;
    pid_t holder_ = 0;  // the thread whose capture holds the others stopped; 0 once released
    std::uint32_t stops_ = 0;
};

} // namespace pf
