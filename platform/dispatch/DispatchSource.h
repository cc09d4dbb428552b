#pragma once
// Event sources that run a handler on a dispatch queue: a descriptor became readable or
// writable, or a timer fired.
//
// A source is created suspended: set its handlers, then resume(). Each suspend() needs one
// resume(); while suspended, events are held back (descriptors are not watched, timers do
// not run) and delivered after the last resume. Events that arrive while a handler is
// queued or running coalesce into one later call, and the event handler never runs
// concurrently with itself, whatever the queue.
//
// data(), read inside the event handler, tells what the call is about:
//   - read source: bytes readable (FIONREAD); 0 at end of file; on a listening socket the
//     number of pending connections (at least 1).
//   - write source: an estimate of the room in the send buffer (at least 1).
//   - timer source: how many times the timer fired since the last call.
//
// cancel() stops the events for good; the cancel handler then runs once on the queue,
// after any event handler already under way, and only when the source is not suspended
// (a cancelled, suspended source runs it once resumed). The cancel handler is the place
// to close the descriptor. Descriptor sources are watched by one internal run-loop thread;
// timers are timed by the current pf::Clock (so a ManualClock drives them).
//
// Held by shared_ptr; the queue keeps a source alive while a handler call is pending. A
// source destroyed without cancel() stops watching and never runs its cancel handler.
// All calls are thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/RunLoop.h"

namespace pf {

class DispatchSource final : public std::enable_shared_from_this<DispatchSource> {
    struct Key {};

public:
    enum class Type { Read, Write, Timer };

    // `fd` stays the caller's: the source never closes it.
    static std::shared_ptr<DispatchSource> makeReadSource(int fd, std::shared_ptr<DispatchQueue> queue);
    static std::shared_ptr<DispatchSource> makeWriteSource(int fd, std::shared_ptr<DispatchQueue> queue);
    // Does not fire until setTimer() gives it a start.
    static std::shared_ptr<DispatchSource> makeTimerSource(std::shared_ptr<DispatchQueue> queue);

    DispatchSource(Key, Type type, int fd, std::shared_ptr<DispatchQueue> queue);
    ~DispatchSource();
    DispatchSource(const DispatchSource&) = delete;
    DispatchSource& operator=(const DispatchSource&) = delete;

    Type type() const { return type_; }
    // The descriptor, or -1 for a timer.
    int handle() const { return fd_; }

    void setEventHandler(std::function<void()> handler);
    void setCancelHandler(std::function<void()> handler);

    // Timer sources: first fire `start` seconds from now (kDispatchForever: not until set
    // again), then every `interval` seconds (kDispatchForever or 0: once). Replaces the
    // previous setting and drops fires not yet handled. Throws pf::Exception on other types.
    void setTimer(TimeInterval start, TimeInterval interval = kDispatchForever);

    // Throws pf::Exception when not balanced by an earlier suspend() or the creation. A
    // descriptor that cannot be watched (a regular file, or one that already has a source
    // of this type) throws pf::Exception from the resume() that starts watching it, and the
    // source stays suspended.
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;
    unsigned long data() const;

private:
    void armLocked();
    void disarmLocked();
    void scheduleDeliveryLocked();
    void deliver();
    void fdReady(std::uint64_t generation);
    void timerFired(std::uint64_t generation);
    void fireTimerLocked();
    unsigned long measureFd() const;

    const Type type_;
    const int fd_;
    const std::shared_ptr<DispatchQueue> queue_;

    mutable std::mutex mutex_;
    std::shared_ptr<const std::function<void()>> eventHandler_;
    std::function<void()> cancelHandler_;
    int suspendCount_ = 1;
    bool cancelled_ = false;
    bool cancelDelivered_ = false;
    bool deliveryQueued_ = false;  // a deliver() is queued or running
    bool pending_ = false;         // an event waits for the handler
    unsigned long pendingData_ = 0;
    unsigned long data_ = 0;       // what the running handler reads

    // Each arming gets a new generation, so that a late event from an earlier one is ignored.
    std::uint64_t generation_ = 0;
    RunLoop::SourceId watch_ = 0;

    std::optional<TimeInterval> nextFire_;
    TimeInterval interval_ = 0;  // 0: one-shot
    std::uint64_t timer_ = 0;  // the internal timer's id
};

} // namespace pf
