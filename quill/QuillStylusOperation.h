#pragma once
// One request to a pen, run on the pen's operation queue (QuillOperationQueue), one at a
// time: preconditions, the request, then the wait for the pen's confirmation, ended by
// notify() or by the time-out (code 102, "Command timed out"). The wait blocks no thread:
// the operation holds its queue until it finishes, and a time-out is a clock timer.
//
// Confirmations are given only to the running operation that has made its request
// (isAwaitingConfirmation()); one arriving after the operation ended is dropped. Event
// entries are called on the queue that delivers the pen's callbacks; the time-out runs on a
// global queue; the finishing state is guarded so exactly one of them ends the operation.
// The completion runs once on a global queue, never on the delivering queue, so that it may
// make further (even synchronous) requests.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/values/Error.h"

namespace quill {

class QuillStylusOperation : public pf::Operation {
public:
    static constexpr pf::TimeInterval kDefaultTimeout = 2.0;

    explicit QuillStylusOperation(std::string errorDescription);

    bool isAsynchronous() const final { return true; }

    const std::string& errorDescription() const { return errorDescription_; }
    std::optional<pf::Error> error() const;
    // Seconds; 0 or less means the 2 s default.
    pf::TimeInterval timeout() const { return timeout_ > 0 ? timeout_ : kDefaultTimeout; }
    void setTimeout(pf::TimeInterval seconds) { timeout_ = seconds; }
    pf::TimeInterval configuredTimeout() const { return timeout_; }

    // Runs once on a global queue after the operation finished.
    void setQuillCompletion(std::function<void()> completion);

    bool isAwaitingConfirmation() const;

    // Ends the operation with code 104 (the pen is gone), whether it waits or has not run.
    void abandon();

    // Called when the request was made but no confirmation came in time, before the
    // operation finishes (so before the next one starts); the confirmation may still come.
    void setTimeoutHandler(std::function<void()> handler) { timeoutHandler_ = std::move(handler); }
    // Held while the time-out ends the wait and runs its handler; whoever routes the
    // confirmations holds it too, so an answer at the deadline is either taken or owed.
    void setTimeoutMutex(std::shared_ptr<std::mutex> mutex) { timeoutMutex_ = std::move(mutex); }

protected:
    virtual std::optional<pf::Error> checkPreconditions() { return std::nullopt; }
    virtual void performAsynchronousTask() {}

    // Ends the wait with the recorded error (or none); later calls do nothing.
    void notify();
    void setError(std::optional<pf::Error> error);
    // Records the error and ends the wait.
    void finishWithError(std::optional<pf::Error> error);

private:
    void main() final;
    void timeoutFired();
    // True for the caller that moved the operation out of its wait.
    bool endWait();

    const std::string errorDescription_;
    pf::TimeInterval timeout_ = 0;
    std::function<void()> timeoutHandler_;
    std::shared_ptr<std::mutex> timeoutMutex_;
    mutable std::mutex mutex_;
    bool awaiting_ = false;
    bool ended_ = false;
    std::optional<pf::Error> error_;
};

}  // namespace quill
