#pragma once
// An event one thread sets once and another waits for, with a deadline; and its signal as a
// thread ends (for an idle pool worker: once its pool stops).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace pf::test {

class ThreadEvent final {
public:
    void signal() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    // False when the deadline passed first.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Signals `event` as the calling thread ends.
inline void signalAtThreadEnd(std::shared_ptr<ThreadEvent> event) {
    struct AtThreadEnd {
        std::shared_ptr<ThreadEvent> event;
        ~AtThreadEnd() {
            if (event) event->signal();
        }
    };
    thread_local AtThreadEnd atEnd;
    atEnd.event = std::move(event);
}

} // namespace pf::test
