#include "platform/device/Telephony.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/dispatch/RunLoop.h"
#include "platform/values/Uuid.h"

namespace pf {

const char* callStateName(CallState state) {
    switch (state) {
    case CallState::Dialing: return "CTCallStateDialing";
    case CallState::Incoming: return "CTCallStateIncoming";
    case CallState::Connected: return "CTCallStateConnected";
    case CallState::Disconnected: return "CTCallStateDisconnected";
    }
    return "";
}

struct CallCenter::State {
    mutable std::mutex mutex;
    EventHandler handler;
    std::vector<Call> calls;

    void deliver(const Call& call) {
        EventHandler current;
        {
            std::lock_guard lock(mutex);
            const auto same = [&](const Call& c) { return c.callID == call.callID; };
            calls.erase(std::remove_if(calls.begin(), calls.end(), same), calls.end());
            if (call.callState != CallState::Disconnected) calls.push_back(call);
            current = handler;
        }
        if (current) current(call);
    }
};

// The process's centres and the thread that calls them.
struct CallCenter::Network {
    std::mutex mutex;
    std::vector<std::weak_ptr<CallCenter::State>> centers;

    static Network& shared() {
        static Network network;
        return network;
    }

    // Started as soon as a centre listens, not at the first event: a crash soon after the
    // start names frames from exported symbols only, and this thread asleep in epoll_wait is
    // one of them. Does not wait for the thread's loop.
    void startThread() {
        std::lock_guard lock(threadMutex);
        if (!thread) thread = std::make_unique<RunLoopThread>("pf.telephony");
    }

    // Throws std::system_error when the thread cannot make its loop (no descriptors left);
    // the next event tries a new thread.
    RunLoop& loop() {
        std::lock_guard lock(threadMutex);
        if (!thread) thread = std::make_unique<RunLoopThread>("pf.telephony");
        try {
            return thread->loop();
        } catch (const std::system_error&) {
            thread.reset();
            throw;
        }
    }

private:
    std::mutex threadMutex;
    std::unique_ptr<RunLoopThread> thread;
};

CallCenter::CallCenter() : state_(std::make_shared<State>()) {
    Network& network = Network::shared();
    std::lock_guard lock(network.mutex);
    network.centers.push_back(state_);
}

CallCenter::~CallCenter() {
    {
        std::lock_guard lock(state_->mutex);
        state_->handler = nullptr;
    }
    Network& network = Network::shared();
    std::lock_guard lock(network.mutex);
    std::erase_if(network.centers, [&](const auto& weak) { return weak.expired() || weak.lock() == state_; });
}

void CallCenter::setCallEventHandler(EventHandler handler) {
    if (handler) Network::shared().startThread();
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

std::vector<Call> CallCenter::currentCalls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

Call CallCenter::injectCallEvent(CallState state, const std::string& callID) {
    const Call call{callID.empty() ? Uuid::create().string() : callID, state};
    Network& network = Network::shared();
    network.loop().post([call] {
        Network& network = Network::shared();
        std::vector<std::shared_ptr<State>> live;
        {
            std::lock_guard lock(network.mutex);
            for (const auto& weak : network.centers) {
                if (auto center = weak.lock()) live.push_back(std::move(center));
            }
        }
        for (const auto& center : live) center->deliver(call);
    });
    return call;
}

} // namespace pf
