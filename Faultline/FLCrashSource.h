#pragma once
// What the crash record takes from the moment of the crash: the threads with their frames,
// the crashed thread's registers and the loaded images. The capture layer implements it;
// every call is made at crash time, so implementations allocate nothing, take no locks and
// read foreign memory only through fault-free reads.

#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace faultline {

struct FLImageView {
    const char* path = nullptr;
    const char* uuid = nullptr;  // 32 lower-case hex digits, empty when the image has none
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};

class FLCrashSource {
public:
    virtual ~FLCrashSource() = default;

    // Gathers the threads, the crashing one with the registers of `machineContext` (a
    // signal's ucontext_t, or null); the other threads stay stopped until resumeThreads(),
    // so that a crash handler chained after the kit's finds them as they were.
    virtual void capture(const void* machineContext) = 0;
    // Ends the reading of what capture() gathered.
    virtual void release() = 0;
    virtual void resumeThreads() = 0;
    // Whether `next`, the action the signal goes on to, takes the stopped threads as they are
    // and lets them go itself; for any other the kit lets them go before handing it the signal.
    virtual bool threadsTakenBy(const struct sigaction& next) const = 0;
    // Declares the kit's own signal handler as one of those: called by a crash handler that
    // holds the threads stopped, it takes them as they are, and lets them go when done or
    // before it hands the signal to a handler that would not take them.
    virtual void takeThreadsIn(void (*kitHandler)(int, siginfo_t*, void*)) = 0;

    virtual int threadCount() const = 0;
    // Index of the crashing thread in the list; threadCount() + 1 when it is not listed.
    virtual int crashedThread() const = 0;
    virtual std::uint32_t frameCount(int thread) const = 0;
    virtual std::uint64_t frameAddress(int thread, std::uint32_t frame) const = 0;
    // The thread's name and the label of the queue it serves, copied into `buffer`
    // (terminated; empty when none).
    virtual void threadName(int thread, char* buffer, std::size_t capacity) const = 0;
    virtual void queueLabel(int thread, char* buffer, std::size_t capacity) const = 0;

    // The crashed thread's registers; none when they could not be had.
    virtual int registerCount() const = 0;
    virtual const char* registerName(int index) const = 0;
    virtual std::uint64_t registerValue(int index) const = 0;

    virtual int imageCount() const = 0;
    virtual FLImageView image(int index) const = 0;
};

} // namespace faultline
