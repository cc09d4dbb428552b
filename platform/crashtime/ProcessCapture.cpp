#include "platform/crashtime/ProcessCapture.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

#include "platform/crashtime/FrameCursor.h"
#include "platform/crashtime/LoadedImages.h"
#include "platform/crashtime/ThreadList.h"

namespace pf {

namespace {

constexpr long kAnswerTimeoutNs = 200'000'000;    // for all the stop signals' answers together
constexpr long kStoppedTimeoutNs = 10'000'000'000;  // how long a stopped thread waits at most

// Shared with the stop signal's handler: one slot per thread being stopped.
struct StopSlot {
    std::atomic<pid_t> id{0};
    std::atomic<int> stored{0};
    std::atomic<int> capture{0};  // the captures released before this one: the thread waits for one more
    RegisterState state;
    char name[CapturedThread::kNameCapacity];
    cpu_set_t affinity;  // the thread's own, while it is drawn to the capturing thread's processor
    bool drawn;
};

StopSlot stopSlots[ProcessCapture::kMaxThreads];
// Counts the captures released. A stopped thread waits until it moves on from the count its
// slot holds: a flag set again by the next capture would keep a thread that has not yet seen
// the previous release waiting, deaf to the next capture's signal.
std::atomic<int> releases{0};
// The stopped threads count their answers; the one that makes it `expected` wakes the
// capturing thread, which so wakes once, not once per thread.
std::atomic<int> answered{0};
std::atomic<int> expected{0};

std::atomic<int> spareDescriptor{-1};

using Handler = void (*)(int, siginfo_t*, void*);
std::atomic<Handler> holdingHandlers[ProcessCapture::kMaxHoldingHandlers];

long nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

// The calling thread's name, as /proc/self/task/<id>/comm holds it, without the file.
void readThreadName(char (&name)[CapturedThread::kNameCapacity]) {
    if (::syscall(SYS_prctl, PR_GET_NAME, name, 0, 0, 0) != 0) name[0] = '\0';
    name[CapturedThread::kNameCapacity - 1] = '\0';
}

void futexWait(std::atomic<int>& word, int value, long timeoutNs) {
    timespec timeout{timeoutNs / 1'000'000'000L, timeoutNs % 1'000'000'000L};
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, &timeout, nullptr, 0);
}

// Draws a thread about to be stopped onto `here`, the capturing thread's processor, keeping
// its own set of processors in the slot. A woken thread waits in its last processor's queue,
// and on a loaded machine the last of twenty answered 30 ms later; on the capturing thread's
// processor it runs as soon as that thread waits for the answers.
void drawTo(StopSlot& slot, pid_t id, const cpu_set_t& here) {
    slot.drawn = ::syscall(SYS_sched_getaffinity, id, sizeof slot.affinity, &slot.affinity) > 0 &&
                 ::syscall(SYS_sched_setaffinity, id, sizeof here, &here) == 0;
}

void giveBack(StopSlot& slot, pid_t id) {
    if (slot.drawn) ::syscall(SYS_sched_setaffinity, id, sizeof slot.affinity, &slot.affinity);
    slot.drawn = false;
}

void futexWakeAll(std::atomic<int>& word) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void onStopSignal(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    const pid_t self = currentThreadId();
    for (auto& slot : stopSlots) {
        if (slot.id.load(std::memory_order_acquire) != self) continue;
        // Read before answering: once answered, the capture may be released and the next
        // one begun, and a count read then would keep this thread waiting through the next
        // capture, deaf to its signal.
        const int capture = slot.capture.load(std::memory_order_relaxed);
        slot.state = RegisterState::fromContext(*static_cast<const ucontext_t*>(context));
        readThreadName(slot.name);
        slot.stored.store(1, std::memory_order_release);
        if (answered.fetch_add(1, std::memory_order_acq_rel) + 1 >= expected.load(std::memory_order_acquire))
            futexWakeAll(answered);
        const long deadline = nowNs() + kStoppedTimeoutNs;
        for (long left; releases.load(std::memory_order_acquire) == capture && (left = deadline - nowNs()) > 0;)
            futexWait(releases, capture, left);
        break;
    }
    errno = savedErrno;
}

// Waits until `count` stopped threads have answered, or the deadline has passed.
void awaitAnswers(int count) {
    expected.store(count, std::memory_order_release);
    const long deadline = nowNs() + kAnswerTimeoutNs;
    for (int now; (now = answered.load(std::memory_order_acquire)) < count;) {
        const long left = deadline - nowNs();
        if (left <= 0) return;
        futexWait(answered, now, left);
    }
}

} // namespace

ProcessCapture& ProcessCapture::shared() {
    static ProcessCapture* capture = new ProcessCapture;  // read by crash handlers until the end
    return *capture;
}

bool ProcessCapture::prepare() {
    static std::mutex preparing;
    std::lock_guard lock(preparing);
    if (prepared_) {
        rearmSpareDescriptor();
        return true;
    }
    const std::size_t bytes = sizeof(CapturedFrame) * kMaxFrames * kMaxThreads;
    static_assert(kReadyFrames <= kMaxFrames * kMaxThreads);
    void* frames = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (frames == MAP_FAILED) return false;
    struct sigaction action{};
    action.sa_sigaction = onStopSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGRTMIN + kStopSignalOffset, &action, nullptr) != 0) {
        const int saved = errno;
        ::munmap(frames, bytes);
        errno = saved;
        return false;
    }
    // The walks need to know which addresses are code; the symbols' order can wait.
    LoadedImages::shared().refresh(LoadedImages::Symbols::AsListed);
    frameBuffer_ = static_cast<CapturedFrame*>(frames);
    rearmSpareDescriptor();
    // What a capture writes, mapped in now: each page's first touch costs a fault, which at
    // crash time (in the stopped threads too) costs more than all the rest of the work.
    populate(frameBuffer_, sizeof(CapturedFrame) * kReadyFrames);
    populate(stopSlots, sizeof stopSlots);
    window_.prefault();
    for (auto& slot : stopSlots) {
        slot.state = RegisterState{};
        slot.name[0] = '\0';
        CPU_ZERO(&slot.affinity);
        slot.drawn = false;
        slot.stored.store(0, std::memory_order_relaxed);
    }
    prepared_ = true;
    return true;
}

void ProcessCapture::capture(const RegisterState& callingState, bool symbolicate) {
    if (!prepared_) {
        threadCount_ = 0;
        return;
    }
    const pid_t self = currentThreadId();
    if (holder_ == self) {
        for (int i = 0; i < threadCount_; ++i) {
            if (threads_[i].crashed) threads_[i].state = callingState;
        }
    } else {
        stopOthers(self, callingState);
        holder_ = self;
        ++stops_;
    }
    walkAll(symbolicate);
}

void ProcessCapture::freeSpareDescriptor() {
    const int fd = spareDescriptor.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) ::syscall(SYS_close, fd);
}

void ProcessCapture::rearmSpareDescriptor() {
    if (spareDescriptor.load(std::memory_order_acquire) >= 0) return;
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC));
    if (fd < 0) return;
    int none = -1;
    // Another writer may have taken one back meanwhile: one spare is enough.
    if (!spareDescriptor.compare_exchange_strong(none, fd, std::memory_order_acq_rel)) ::syscall(SYS_close, fd);
}

void ProcessCapture::stopOthers(pid_t self, const RegisterState& callingState) {
    threadCount_ = 0;
    ThreadList list;
    list.read();
    pid_ = static_cast<pid_t>(::syscall(SYS_getpid));
    const int stopSignal = SIGRTMIN + kStopSignalOffset;
    const int capture = releases.load(std::memory_order_acquire);
    answered.store(0, std::memory_order_relaxed);
    expected.store(INT32_MAX, std::memory_order_release);  // until every thread is signalled
    unsigned processor = 0;
    cpu_set_t here;
    CPU_ZERO(&here);
    const bool drawing = ::syscall(SYS_getcpu, &processor, nullptr, nullptr) == 0;
    if (drawing) CPU_SET(processor, &here);

    // Every thread is signalled before any answer is awaited: the stopped threads answer
    // side by side, and the wait is bounded once for all of them.
    int signalled = 0;
    bool selfListed = false;
    for (int i = 0; i < list.count && threadCount_ < kMaxThreads; ++i) {
        // The last place waits for the calling thread until it is listed.
        if (list.ids[i] != self && !selfListed && threadCount_ == kMaxThreads - 1) continue;
        CapturedThread& thread = threads_[threadCount_];
        StopSlot& slot = stopSlots[threadCount_];
        thread.id = list.ids[i];
        thread.name[0] = '\0';
        thread.crashed = thread.id == self;
        thread.hasState = thread.crashed;
        if (thread.crashed) {
            thread.state = callingState;
            readThreadName(thread.name);
            ++threadCount_;
            selfListed = true;
            continue;
        }
        slot.stored.store(0, std::memory_order_relaxed);
        slot.capture.store(capture, std::memory_order_relaxed);
        slot.id.store(thread.id, std::memory_order_release);
        slot.drawn = false;
        if (drawing) drawTo(slot, thread.id, here);
        if (::syscall(SYS_tgkill, pid_, thread.id, stopSignal) != 0) {
            giveBack(slot, thread.id);
            slot.id.store(0, std::memory_order_release);
            continue;  // ended since it was listed
        }
        ++signalled;
        ++threadCount_;
    }
    // A list that could not be read (no descriptor left, say) or that lacks the calling
    // thread still has the crashed one.
    if (!selfListed) {
        CapturedThread& thread = threads_[threadCount_++];
        thread.id = self;
        thread.crashed = true;
        thread.hasState = true;
        thread.state = callingState;
        readThreadName(thread.name);
    }
    awaitAnswers(signalled);
    for (int i = 0; i < threadCount_; ++i) {
        CapturedThread& thread = threads_[i];
        if (thread.crashed) continue;
        giveBack(stopSlots[i], thread.id);  // the stopped ones wait on, wherever they may later run
        thread.hasState = stopSlots[i].stored.load(std::memory_order_acquire) != 0;
        if (!thread.hasState) continue;
        thread.state = stopSlots[i].state;
        for (std::size_t c = 0; c < sizeof thread.name; ++c) thread.name[c] = stopSlots[i].name[c];
    }
}

void ProcessCapture::walkAll(bool symbolicate) {
    framesUsed_ = 0;
    for (int i = 0; i < threadCount_; ++i) walk(threads_[i], symbolicate);
}

bool ProcessCapture::holdsThreads() const { return holder_ != 0 && holder_ == currentThreadId(); }

void ProcessCapture::declareHoldingHandler(Handler handler) {
    for (auto& slot : holdingHandlers) {
        Handler empty = nullptr;
        if (slot.compare_exchange_strong(empty, handler, std::memory_order_acq_rel) || empty == handler) return;
    }
}

bool ProcessCapture::takesHeldThreads(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) == 0 || action.sa_sigaction == nullptr) return false;
    for (const auto& slot : holdingHandlers) {
        if (slot.load(std::memory_order_acquire) == action.sa_sigaction) return true;
    }
    return false;
}

void ProcessCapture::release() {
    if (!holdsThreads()) return;
    holder_ = 0;
    for (auto& slot : stopSlots) slot.id.store(0, std::memory_order_release);
    releases.fetch_add(1, std::memory_order_acq_rel);
    futexWakeAll(releases);
}

void ProcessCapture::walk(CapturedThread& thread, bool symbolicate) {
    thread.frames = frameBuffer_ + framesUsed_;
    thread.frameCount = 0;
    if (!thread.hasState) return;
    LoadedImages::Reader images(LoadedImages::shared());
    FrameCursor cursor(thread.state, window_, images.snapshot(), pid_);
    while (thread.frameCount < kMaxFrames && cursor.next() == FrameCursor::Step::Ok) {
        CapturedFrame& frame = thread.frames[thread.frameCount++];
        frame = CapturedFrame{};
        frame.pc = cursor.pc();
        if (!symbolicate || !images.snapshot()) continue;
        const LoadedImage* image = images.snapshot()->containing(frame.pc);
        SymbolMatch match;
        if (!image || !images.snapshot()->symbolFor(*image, frame.pc, match) || match.nameLength == 0) continue;
        frame.symbolStart = match.start;
        frame.symbolName = match.name;
        frame.symbolNameLength = match.nameLength;
    }
    framesUsed_ += thread.frameCount;
}

} // namespace pf
