#include "platform/dispatch/DispatchGroup.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/DispatchItem.h"
#include "platform/values/Exception.h"

namespace pf {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable empty;
    long count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications;
    std::optional<Clock::Subscription> clockSubscription;  // reset by ~DispatchGroup, unlocked

    void leave() {
        decltype(notifications) due;
        {
            std::lock_guard lock(mutex);
            if (count == 0) {
                throw Exception(kInternalInconsistencyException, "DispatchGroup::leave() without a matching enter()");
            }
            if (--count > 0) return;
            due.swap(notifications);
            empty.notify_all();
        }
        for (auto& [queue, block] : due) queue->async(std::move(block));
    }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() { state_->clockSubscription.reset(); }

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() { state_->leave(); }

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block) {
    // Leaves once: after the block has run, or as the queue drops it unrun (at exit), so that
    // whoever waits on the group still goes on.
    struct Member {
        std::shared_ptr<State> state;
        std::atomic<bool> left{false};
        void leave() {
            if (!left.exchange(true)) state->leave();
        }
        ~Member() { leave(); }
    };
    enter();
    auto member = std::make_shared<Member>();
    member->state = state_;
    // As an item, which the main queue drops too once its loop has stopped for good at exit.
    queue->async(DispatchItem::create([member = std::move(member), block = std::move(block)] {
        block();
        member->leave();
    }));
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool DispatchGroup::wait(TimeInterval timeout) {
    std::unique_lock lock(state_->mutex);
    return waitWithTimeout(state_->empty, lock, timeout, [this] { return state_->count == 0; },
                           state_->clockSubscription);
}

} // namespace pf
