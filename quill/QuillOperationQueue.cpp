/*
 * Runs the pen's requests in a serial queue and matches each radio callback to the operation at
 * the front, provided that one is waiting for a confirmation. A request that times out leaves a
 * debt in late_, and the next matching callback is spent on that debt instead of being delivered.
 * Time-out handlers add debts, the routing methods pay them off, and abandonAll wipes them when
 * the link goes. Two locks are used: routing covers the handling of a whole callback, mutex only
 * the bookkeeping, and where both are held routing is taken first.
 */
#include "quill/QuillOperationQueue.h"

#include <algorithm>
#include <cstdlib>

#include "platform/values/Log.h"
#include "quill/QuillReadStorageOperation.h"

namespace quill {

QuillOperationQueue::QuillOperationQueue(std::string name, std::shared_ptr<pf::DispatchQueue> deliveringQueue)
    : queue_(std::move(name)), deliveringQueue_(std::move(deliveringQueue)) {}

QuillOperationQueue::~QuillOperationQueue() { abandonAll(); }

void QuillOperationQueue::abandonAll() {
    for (const auto& operation : queue_.operations()) {
        if (const auto request = std::dynamic_pointer_cast<QuillStylusOperation>(operation)) request->abandon();
    }
    // What the old link owed never comes.
    std::lock_guard lock(late_->mutex);
    // A debt left standing could swallow a genuine confirmation on the next link, because the
    // storage debts are told apart only by channel and the others only by characteristic and
    // direction.
    late_->owed.clear();
    late_->paidDuringWait.reset();
    late_->staleSequences.clear();
    late_->owedAcknowledgements = {0, 0};
}

// Everything about an operation's time-out is set up before addOperation, since the queue may
// start it at once. The handlers capture late_ and not this, so one that fires after the queue is
// gone still has valid state to write to.
void QuillOperationQueue::enqueueOperation(const std::shared_ptr<QuillStylusOperation>& operation, bool waitUntilFinished) {
    if (waitUntilFinished && deliveringQueue_ && deliveringQueue_->isCurrent()) {
        pf::Log::write(pf::LogLevel::Error,
                       "QuillTouchSDK: a synchronous pen request on the queue that delivers its confirmations (\"" +
                           operation->errorDescription() + "\")");
        std::abort();
    }
    if (const auto request = std::dynamic_pointer_cast<QuillCharacteristicOperation>(operation)) {
        // Reads and writes of one characteristic owe separately. After two reads of it time out,
        // its next two value updates are dropped and the third reaches a waiting read, while write
        // confirmations are unaffected.
        const RequestKey key{request->characteristic().get(), request->isReading()};
        operation->setTimeoutHandler([late = late_, key, self = operation.get()] {
            std::lock_guard lock(late->mutex);
            if (late->paidDuringWait.lock().get() == self) {
                late->paidDuringWait.reset();
                return;
            }
            // A late answer comes, if at all, to one of the newest requests: a pen silent for
            // long must not have as many of its prompt answers thrown away.
            if (auto& owed = late->owed[key]; owed < kMaxOwed) ++owed;
        });
        // This pointer refers to the routing mutex but shares ownership of the whole
        // LateConfirmations, so the mutex lives as long as the operation holds it.
        operation->setTimeoutMutex(std::shared_ptr<std::mutex>(late_, &late_->routing));
    } else if (const auto storage = std::dynamic_pointer_cast<QuillStorageOperation>(operation)) {
        operation->setTimeoutHandler([late = late_, sequence = storage->sequenceNumber(), self = storage.get()] {
            std::lock_guard lock(late->mutex);
            // The sequence number is noted before the early return below: the command's reply is a
            // separate message from its write acknowledgements and can still arrive when no
            // acknowledgement is owed.
            late->staleSequences.insert(sequence);
            if (late->paidDuringWait.lock().get() == self) {
                late->paidDuringWait.reset();
                return;
            }
            oweAcknowledgements(*late, *self);
        });
        operation->setTimeoutMutex(std::shared_ptr<std::mutex>(late_, &late_->routing));
    }
    if (operation->configuredTimeout() <= 0) operation->setTimeout(defaultTimeout_);
    queue_.addOperation(operation);
    if (waitUntilFinished) operation->waitUntilFinished();
}

// Only the front operation is looked at, because the queue runs one at a time. An operation that
// has not begun to wait, or has already ended, gives null, so its callback is dropped.
std::shared_ptr<QuillStylusOperation> QuillOperationQueue::runningOperation() const {
    const auto operations = queue_.operations();
    if (operations.empty()) return nullptr;
    auto first = std::dynamic_pointer_cast<QuillStylusOperation>(operations.front());
    return first && first->isAwaitingConfirmation() ? first : nullptr;
}

std::shared_ptr<QuillCharacteristicOperation> QuillOperationQueue::runningCharacteristicOperation(
    const std::shared_ptr<pf::GattCharacteristic>& characteristic, bool reading) const {
    auto operation = running<QuillCharacteristicOperation>();
    if (!operation || operation->isReading() != reading || operation->characteristic() != characteristic) return nullptr;
    return operation;
}

// Called with routing held. An entry is erased when its count reaches zero, so finding one means
// that at least one late answer is still due.
bool QuillOperationQueue::absorbLateConfirmation(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                                 bool reading) {
    std::lock_guard lock(late_->mutex);
    const auto it = late_->owed.find({characteristic.get(), reading});
    if (it == late_->owed.end()) return false;
    if (--it->second == 0) late_->owed.erase(it);
    // Suppose read A timed out and read B is waiting when an answer comes. The answer pays A's
    // debt, but it may have been B's own, so B is marked; if B times out too, its handler adds no
    // debt and read C gets its answer.
    if (auto waiting = runningCharacteristicOperation(characteristic, reading)) late_->paidDuringWait = std::move(waiting);
    return true;
}

bool QuillOperationQueue::characteristicValueUpdated(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                                     const std::optional<pf::Data>& value,
                                                     const std::optional<pf::Error>& error) {
    // Held until the operation has taken the value, so a time-out cannot end it between the debt
    // check and the completion.
    std::lock_guard routing(late_->routing);
    if (absorbLateConfirmation(characteristic, true)) return false;
    const auto operation = runningCharacteristicOperation(characteristic, true);
    if (operation) operation->characteristicHasBeenUpdated(value, error);
    return operation != nullptr;
}

bool QuillOperationQueue::characteristicWritten(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                                const std::optional<pf::Error>& error) {
    std::lock_guard routing(late_->routing);
    if (absorbLateConfirmation(characteristic, false)) return false;
    const auto operation = runningCharacteristicOperation(characteristic, false);
    if (operation) operation->characteristicHasBeenUpdated(std::nullopt, error);
    return operation != nullptr;
}

// The caller holds late.mutex. Each channel's count is capped: 6 owed and 5 more awaited gives 8,
// not 11.
void QuillOperationQueue::oweAcknowledgements(LateConfirmations& late, const QuillStorageOperation& ended) {
    // Its writes' acknowledgements still to come are its own, not the next command's.
    for (const bool command : {true, false}) {
        auto& owed = late.owedAcknowledgements[command ? 0 : 1];
        owed = std::min(kMaxOwed, owed + ended.acknowledgementsAwaited(command));
    }
}

void QuillOperationQueue::storageEventHandled(const QuillStorageOperation& operation) {
    if (operation.isAwaitingConfirmation()) return;
    // Ended by the pen's reply or a refusal, perhaps before a write of it was acknowledged.
    std::lock_guard lock(late_->mutex);
    oweAcknowledgements(*late_, operation);
}

bool QuillOperationQueue::storageChannelWritten(bool commandChannel, const std::optional<pf::Error>& error) {
    // An acknowledgement sends the next chunk: not once a time-out has ended the operation.
    std::lock_guard routing(late_->routing);
    const auto operation = running<QuillStorageOperation>();
    {
        // The lock ends with this block because storageEventHandled takes the same non-recursive
        // mutex further down.
        std::lock_guard lock(late_->mutex);
        if (auto& owed = late_->owedAcknowledgements[commandChannel ? 0 : 1]; owed > 0) {
            --owed;
            if (operation) late_->paidDuringWait = operation;
            return false;
        }
    }
    if (!operation) return false;
    // Counted off before the event is handled: if the event ends the operation,
    // storageEventHandled turns what is still awaited into debt, and this acknowledgement has
    // already come.
    operation->acknowledgementTaken(commandChannel);
    commandChannel ? operation->commandChannelWrite(error) : operation->dataChannelWrite(error);
    storageEventHandled(*operation);
    return true;
}

bool QuillOperationQueue::storageChannelUpdated(bool commandChannel, const pf::Data& value,
                                                const std::optional<pf::Error>& error) {
    std::lock_guard routing(late_->routing);
    const auto operation = running<QuillStorageOperation>();
    if (commandChannel && !error && value.size() > 1) {
        // The late reply of a timed-out command: the pen answers in order, so it is not the
        // running one's, and neither is any payload that came before it. It is spent even when
        // nothing waits, as the pen never sends it again.
        bool stale = false;
        {
            std::lock_guard lock(late_->mutex);
            // The running operation's own number is never treated as stale. With 7 in the set and
            // 8 running, a reply numbered 7 is erased and dropped, while one numbered 8 goes
            // through.
            stale = (!operation || value[1] != operation->sequenceNumber()) && late_->staleSequences.erase(value[1]) > 0;
        }
        if (stale) {
            if (const auto read = std::dynamic_pointer_cast<QuillReadStorageOperation>(operation)) read->discardCollectedData();
            return false;
        }
    }
    if (!operation) return false;
    commandChannel ? operation->commandChannelRead(value, error) : operation->dataChannelRead(value, error);
    storageEventHandled(*operation);
    return true;
}

}  // namespace quill
