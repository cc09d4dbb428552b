/*
 * Carries one pen request from its preconditions to a single end, whichever event comes first.
 * main() arms the deadline and sends the request; after that notify(), finishWithError(),
 * abandon() and timeoutFired() may compete from different threads. The one that sets ended_ under
 * mutex_ goes on to finish(), and the others return. finish() is called with neither mutex held
 * here.
 */
#include "quill/QuillStylusOperation.h"

#include "platform/dispatch/DispatchQueue.h"
#include "quill/QuillError.h"

namespace quill {

QuillStylusOperation::QuillStylusOperation(std::string errorDescription) : errorDescription_(std::move(errorDescription)) {}

std::optional<pf::Error> QuillStylusOperation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void QuillStylusOperation::setError(std::optional<pf::Error> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

void QuillStylusOperation::setQuillCompletion(std::function<void()> completion) {
    setCompletionBlock([completion = std::move(completion)] {
        pf::DispatchQueue::getGlobalQueue()->async(completion);
    });
}

bool QuillStylusOperation::isAwaitingConfirmation() const {
    std::lock_guard lock(mutex_);
    return awaiting_ && !ended_;
}

void QuillStylusOperation::main() {
    if (auto failed = checkPreconditions()) {
        setError(std::move(failed));
        endWait();
        finish();
        return;
    }
    bool abandoned = false;
    {
        std::lock_guard lock(mutex_);
        // An operation abandoned before it ran has to finish here: abandon() calls finish() only
        // if awaiting_ was already set, and without either call the queue would stay held.
        abandoned = ended_;
        awaiting_ = !abandoned;
    }
    if (abandoned) {
        finish();
        return;
    }
    // The deadline exists before the request leaves: a clock that moves on as soon as the pen
    // has the request must still find it armed.
    std::weak_ptr<pf::Operation> weak = shared_from_this();
    pf::DispatchQueue::getGlobalQueue()->after(timeout(), [weak] {
        if (const auto self = weak.lock()) static_cast<QuillStylusOperation&>(*self).timeoutFired();
    });
    performAsynchronousTask();
}

bool QuillStylusOperation::endWait() {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    ended_ = true;
    return true;
}

void QuillStylusOperation::notify() {
    if (endWait()) finish();
}

void QuillStylusOperation::finishWithError(std::optional<pf::Error> error) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        error_ = std::move(error);
    }
    notify();
}

void QuillStylusOperation::abandon() {
    bool waiting = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        waiting = awaiting_;
        error_ = quillErrorWithCode(QuillErrorCode::NotConnected, errorDescription_, "The stylus is not connected");
    }
    cancel();
    if (waiting) finish();
}

void QuillStylusOperation::timeoutFired() {
    std::unique_lock<std::mutex> timeoutLock;
    // The order is timeoutMutex_ first, then mutex_. The handler runs with timeoutMutex_ still
    // locked, so it must not lock it again, but with mutex_ free, so it may query the operation.
    if (timeoutMutex_) timeoutLock = std::unique_lock(*timeoutMutex_);
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        error_ = quillErrorWithCode(QuillErrorCode::TimedOut, errorDescription_, "Command timed out");
    }
    if (timeoutHandler_) timeoutHandler_();
    if (timeoutLock) timeoutLock.unlock();
    cancel();
    finish();
}

}  // namespace quill
