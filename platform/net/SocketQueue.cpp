/*
 * Chooses between running a block at once and handing it to the queue, by looking for this
 * object's own mark on the queue now running.
 */
#include "platform/net/SocketQueue.h"

namespace pf {

SocketQueue::SocketQueue(std::shared_ptr<DispatchQueue> queue, const char* label)
    : queue_(queue ? std::move(queue) : DispatchQueue::create(label)) {
    markTargetQueue(queue_);
}

SocketQueue::~SocketQueue() { unmarkTargetQueue(queue_); }

bool SocketQueue::isCurrent() const { return DispatchQueue::getSpecificCurrent(&key_) == this; }

void SocketQueue::sync(const std::function<void()>& block) const {
    if (isCurrent()) block();
    else queue_->sync(block);
}

void SocketQueue::async(std::function<void()> block) const {
    if (isCurrent()) block();
    else queue_->async(std::move(block));
}

void SocketQueue::markTargetQueue(const std::shared_ptr<DispatchQueue>& queue) const {
    // The stored value is this object, which isCurrent compares with; key_'s address differs
    // between SocketQueue objects, so several can mark one queue.
    queue->setSpecific(&key_, const_cast<SocketQueue*>(this));
}

void SocketQueue::unmarkTargetQueue(const std::shared_ptr<DispatchQueue>& queue) const {
    queue->setSpecific(&key_, nullptr);
}

} // namespace pf
