/*
 * Turns descriptor readiness and timer fires into handler calls on a queue. Arming registers with
 * the I/O loop or the timers; their callbacks record a pending event and queue deliver(), which
 * runs the handler without the lock and then arms again. Suspending, cancelling and setting a
 * timer change the shared flags under one mutex, and whichever step comes next reads them and
 * stops or carries on. Methods whose names end in Locked expect that mutex to be held.
 */
#include "platform/dispatch/DispatchSource.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/DispatchRuntime.h"
#include "platform/values/Exception.h"

namespace pf {
namespace {
// As for the run loop's timers: a shorter period would fire again before a fire is handled.
constexpr TimeInterval kMinimumRepeat = 0.0001;
}

std::shared_ptr<DispatchSource> DispatchSource::makeReadSource(int fd, std::shared_ptr<DispatchQueue> queue) {
    return std::make_shared<DispatchSource>(Key{}, Type::Read, fd, std::move(queue));
}

std::shared_ptr<DispatchSource> DispatchSource::makeWriteSource(int fd, std::shared_ptr<DispatchQueue> queue) {
    return std::make_shared<DispatchSource>(Key{}, Type::Write, fd, std::move(queue));
}

std::shared_ptr<DispatchSource> DispatchSource::makeTimerSource(std::shared_ptr<DispatchQueue> queue) {
    return std::make_shared<DispatchSource>(Key{}, Type::Timer, -1, std::move(queue));
}

DispatchSource::DispatchSource(Key, Type type, int fd, std::shared_ptr<DispatchQueue> queue)
    : type_(type), fd_(fd), queue_(std::move(queue)) {}

DispatchSource::~DispatchSource() {
    std::lock_guard lock(mutex_);
    disarmLocked();
}

void DispatchSource::setEventHandler(std::function<void()> handler) {
    // Shared so that deliver() can copy the pointer under the lock and call without it: replacing
    // the handler meanwhile, even from inside itself, does not destroy the function being run.
    auto shared = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    eventHandler_ = std::move(shared);
}

void DispatchSource::setCancelHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    cancelHandler_ = std::move(handler);
}

void DispatchSource::setTimer(TimeInterval start, TimeInterval interval) {
    if (type_ != Type::Timer) {
        throw Exception(kInvalidArgumentException, "setTimer() on a descriptor source");
    }
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    // The id must go back to 0 here, or armLocked() would take the timer as already running and
    // never schedule the new start.
    if (timer_) {
        dispatch_internal::timers().cancel(timer_);
        timer_ = 0;
    }
    // Infinite, zero and negative intervals all become 0, the one-shot mark; 0.00001 is raised to
    // 0.0001.
    interval_ = std::isinf(interval) || interval <= 0 ? 0 : std::max(interval, kMinimumRepeat);
    nextFire_.reset();
    if (!std::isinf(start)) nextFire_ = Clock::uptime() + std::max(0.0, start);
    // A deliver() queued for the dropped fires still runs; it finds nothing pending, or picks up a
    // fire of the new setting.
    pending_ = false;
    pendingData_ = 0;
    armLocked();
}

void DispatchSource::resume() {
    std::lock_guard lock(mutex_);
    if (suspendCount_ == 0) {
        throw Exception(kInternalInconsistencyException, "DispatchSource::resume() without a matching suspend()");
    }
    if (--suspendCount_ > 0) return;
    try {
        armLocked();
    } catch (...) {
        ++suspendCount_;  // still suspended: a later resume() tries again, cancel() waits for one
        throw;
    }
    // Queues what was held back during the suspension: an event recorded before it, or the cancel
    // handler.
    scheduleDeliveryLocked();
}

void DispatchSource::suspend() {
    std::lock_guard lock(mutex_);
    // Only the outermost suspend() disarms. nextFire_ and a pending event are kept, so the timer's
    // schedule goes on after the last resume().
    if (suspendCount_++ == 0) disarmLocked();
}

void DispatchSource::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    pending_ = false;
    disarmLocked();
    // If a deliver() is already queued, this adds none and that one runs the cancel handler; if an
    // event handler is running, the end of its deliver() queues the call.
    scheduleDeliveryLocked();
}

bool DispatchSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

unsigned long DispatchSource::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

// Watches the descriptor or runs the timer when the source is live and no event waits:
// descriptors are level-triggered, so they stay unwatched until the handler has had its go.
void DispatchSource::armLocked() {
    if (cancelled_ || suspendCount_ > 0) return;
    if (type_ == Type::Timer) {
        if (timer_ || !nextFire_) return;
        if (*nextFire_ <= Clock::uptime()) {
            fireTimerLocked();  // due already (resumed late, or started at 0)
            return;
        }
        const std::uint64_t generation = ++generation_;
        std::weak_ptr<DispatchSource> weak = weak_from_this();
        // The weak pointer keeps a scheduled timer from holding the source alive; a fire after its
        // destruction does nothing.
        timer_ = dispatch_internal::timers().schedule(*nextFire_, [weak, generation] {
            if (auto self = weak.lock()) self->timerFired(generation);
        });
        return;
    }
    if (watch_ || pending_ || deliveryQueued_) return;
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<DispatchSource> weak = weak_from_this();
    watch_ = dispatch_internal::ioLoop().addSource(
        fd_, type_ == Type::Read ? RunLoop::FdEvent::Read : RunLoop::FdEvent::Write, [weak, generation] {
            if (auto self = weak.lock()) self->fdReady(generation);
        });
}

void DispatchSource::disarmLocked() {
    if (watch_) {
        dispatch_internal::ioLoop().removeSource(watch_);
        watch_ = 0;
    }
    if (timer_) {
        dispatch_internal::timers().cancel(timer_);
        timer_ = 0;
    }
}

void DispatchSource::fdReady(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // Example: armed as generation 5, then suspended and resumed before this callback got the
    // lock. watch_ is set again, but for generation 6, so the callback carrying 5 must not remove
    // it.
    if (!watch_ || generation != generation_) return;  // disarmed since
    dispatch_internal::ioLoop().removeSource(watch_);
    watch_ = 0;
    pendingData_ = measureFd();
    pending_ = true;
    scheduleDeliveryLocked();
}

void DispatchSource::timerFired(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (!timer_ || generation != generation_) return;  // re-armed or stopped since
    timer_ = 0;
    fireTimerLocked();
}

// Counts the fires due by now and moves nextFire_ past them. With an interval of 1, nextFire_ 10
// and now 12.5, fires is 1 + floor(2.5) = 3 and nextFire_ becomes 13. The timer is armed again
// without waiting for the handler, so pendingData_ adds up until deliver() takes it.
void DispatchSource::fireTimerLocked() {
    unsigned long fires = 1;
    if (interval_ > 0) {
        // A timer that fell behind reports the missed fires at once instead of in a burst.
        const TimeInterval now = Clock::uptime();
        fires += static_cast<unsigned long>(std::max(0.0, std::floor((now - *nextFire_) / interval_)));
        *nextFire_ += static_cast<double>(fires) * interval_;
        // Rounding must not leave it due, or arming would fire it again at once.
        if (*nextFire_ <= now) *nextFire_ = now + interval_;
    } else {
        nextFire_.reset();
    }
    pendingData_ += fires;
    pending_ = true;
    armLocked();
    scheduleDeliveryLocked();
}

// Allows one deliver() at a time, which is what keeps handlers from overlapping on a concurrent
// queue. Returning early loses nothing: the deliver() under way and resume() both call this again.
void DispatchSource::scheduleDeliveryLocked() {
    if (deliveryQueued_ || suspendCount_ > 0) return;
    const bool wanted = cancelled_ ? !cancelDelivered_ : pending_;
    if (!wanted) return;
    deliveryQueued_ = true;
    queue_->async([self = shared_from_this()] { self->deliver(); });
}

void DispatchSource::deliver() {
    std::unique_lock lock(mutex_);
    // Tested before cancelled_, so that a suspended source holds back its cancel handler as well.
    if (suspendCount_ > 0) {
        deliveryQueued_ = false;  // resume() queues it again
        return;
    }
    if (cancelled_) {
        deliveryQueued_ = false;
        if (cancelDelivered_) return;
        cancelDelivered_ = true;
        auto handler = std::move(cancelHandler_);
        cancelHandler_ = nullptr;
        eventHandler_.reset();  // lets go of what the handlers captured
        lock.unlock();
        if (handler) handler();
        return;
    }
    if (pending_) {
        data_ = pendingData_;
        pendingData_ = 0;
        pending_ = false;
        auto handler = eventHandler_;
        // Handlers run unlocked, as they may call data(), suspend() or cancel(), which take this
        // mutex. deliveryQueued_ stays true meanwhile.
        lock.unlock();
        if (handler) (*handler)();
        lock.lock();
    }
    // Cleared before arming, because armLocked() leaves a descriptor unwatched while it is set.
    // The last call then queues another round if a timer fired or cancel() came during the
    // handler.
    deliveryQueued_ = false;
    armLocked();
    scheduleDeliveryLocked();
}

unsigned long DispatchSource::measureFd() const {
    if (type_ == Type::Write) {
        int sendBuffer = 0;
        socklen_t length = sizeof sendBuffer;
        int queued = 0;
        // With a 20000-byte buffer and 5000 bytes still queued this gives 15000. A full buffer, or
        // a descriptor that refuses either call, such as a pipe, falls through to 1.
        if (getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length) == 0 &&
            ioctl(fd_, TIOCOUTQ, &queued) == 0 && sendBuffer > queued) {
            return static_cast<unsigned long>(sendBuffer - queued);
        }
        return 1;
    }
    int listening = 0;
    socklen_t length = sizeof listening;
    if (getsockopt(fd_, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) {
        // For a listening TCP socket the kernel reports its accept queue's length here.
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0 && info.tcpi_unacked > 0) {
            return info.tcpi_unacked;
        }
        return 1;
    }
    int readable = 0;
    // Zero is passed on here, unlike in the other branches, since it tells a read handler of end
    // of file.
    if (ioctl(fd_, FIONREAD, &readable) == 0 && readable >= 0) return static_cast<unsigned long>(readable);
    return 1;
}

} // namespace pf
