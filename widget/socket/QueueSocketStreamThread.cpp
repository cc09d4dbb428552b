#include "widget/socket/QueueSocketStreamThread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "platform/dispatch/DispatchQueue.h"

namespace trevlin {

namespace {

struct StreamThreadState {
    std::shared_ptr<pf::DispatchQueue> setupQueue = pf::DispatchQueue::create("QueueSocket-CFStreamThreadSetup");
    std::uint64_t users = 0;
    std::unique_ptr<pf::RunLoopThread> thread;
};

StreamThreadState& state() {
    static StreamThreadState* const instance = new StreamThreadState;  // lives to the end of the process
    return *instance;
}

} // namespace

std::shared_ptr<pf::RunLoop> QueueSocketStreamThread::start() {
    std::shared_ptr<pf::RunLoop> loop;
    state().setupQueue->sync([&] {
        auto& s = state();
        if (s.users++ == 0) s.thread = std::make_unique<pf::RunLoopThread>("QueueSocket-CFStream");
        try {
            loop = s.thread->loop().shared_from_this();
        } catch (const std::system_error&) {
            // No loop could be made (no descriptors left): the use is given back so that a later
            // start makes a new thread rather than meeting this failed one.
            if (--s.users == 0) s.thread.reset();
        }
    });
    return loop;
}

void QueueSocketStreamThread::stop() {
    state().setupQueue->after(kLinger, [] {
        auto& s = state();
        if (s.users == 0) return;
        if (--s.users == 0) s.thread.reset();
    });
}

void QueueSocketStreamThread::performAndWait(pf::RunLoop& loop, const std::function<void()>& work) {
    if (loop.isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    loop.post([&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        ran.notify_one();
    });
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
}

} // namespace trevlin
