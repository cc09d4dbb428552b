#pragma once
// The serial queue a socket object keeps all of its state on. Calls made on that queue, or on
// a queue marked as its target, run inline (waiting for the queue there would deadlock);
// others wait for it (sync, read) or are posted to it (async).
//
// The queue carries a key unique to this object; it is removed again when the object goes.
// Thread-safe.

#include <functional>
#include <memory>
#include <type_traits>

#include "platform/dispatch/DispatchQueue.h"

namespace pf {

class SocketQueue final {
public:
    // A new serial queue labelled `label` when `queue` is null.
    SocketQueue(std::shared_ptr<DispatchQueue> queue, const char* label);
    ~SocketQueue();
    SocketQueue(const SocketQueue&) = delete;
    SocketQueue& operator=(const SocketQueue&) = delete;

    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    bool isCurrent() const;
    void sync(const std::function<void()>& block) const;
    void async(std::function<void()> block) const;
    // What `get` answers on the queue.
    template <typename F> std::invoke_result_t<F> read(F get) const {
        std::invoke_result_t<F> result{};
        sync([&] { result = get(); });
        return result;
    }

    void markTargetQueue(const std::shared_ptr<DispatchQueue>& queue) const;
    void unmarkTargetQueue(const std::shared_ptr<DispatchQueue>& queue) const;

private:
    const std::shared_ptr<DispatchQueue> queue_;
    const char key_ = 0;  // its address is the key
};

// `word` with `bit` set or cleared.
template <typename Word> constexpr Word withBit(Word word, Word bit, bool set) {
    return set ? static_cast<Word>(word | bit) : static_cast<Word>(word & ~bit);
}

} // namespace pf
