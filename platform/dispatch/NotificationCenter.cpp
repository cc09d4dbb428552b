/*
 * Keeps a list of registrations and calls those that match a posted notification, one after
 * another on the posting thread. The list lives in a shared state object, so a post queued for the
 * main loop can hold it weakly and lapse with the center. Posting copies the matches under the
 * lock and calls them outside it, which lets observers add, remove or post from within a call.
 */
#include "platform/dispatch/NotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/RunLoop.h"

namespace pf {

// Once listed, only `removed` changes, so deliver() may read the other fields without the lock.
struct NotificationCenter::Registration {
    std::uint64_t id;
    std::string name;  // empty: every name
    const void* object;
    const void* target;  // null for blocks
    std::weak_ptr<void> weakTarget;
    std::function<void(void*, const Notification&)> call;
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (!object || object == n.object);
    }
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::vector<std::shared_ptr<Registration>> registrations;  // in registration order

    void removeIf(const std::function<bool(const Registration&)>& pred) {
        // Declared before the guard, hence destroyed after the unlock: a block's captures may have
        // destructors that call this center, which would lock the mutex a second time.
        std::vector<std::shared_ptr<Registration>> dropped;  // freed outside the lock
        std::lock_guard lock(mutex);
        // Stable, as delivery follows registration order; a partition also keeps the dropped
        // entries intact, where std::remove_if would leave them unspecified.
        auto keep = std::stable_partition(registrations.begin(), registrations.end(),
                                          [&](const auto& r) { return !pred(*r); });
        for (auto it = keep; it != registrations.end(); ++it) {
            (*it)->removed = true;
            dropped.push_back(std::move(*it));
        }
        registrations.erase(keep, registrations.end());
    }

    void deliver(const Notification& n) {
        std::vector<std::shared_ptr<Registration>> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto& r : registrations) {
                if (r->matches(n)) matching.push_back(r);
            }
        }
        for (const auto& r : matching) {
            // Removed since the copy was made, perhaps by an observer called earlier in this loop.
            if (r->removed) continue;
            if (!r->target) {
                r->call(nullptr, n);
                continue;
            }
            // The strong reference keeps the target alive until its call returns.
            auto alive = r->weakTarget.lock();
            if (!alive) {
                const auto id = r->id;
                // Removes by id and not by target address, which a newer observer may have been
                // given after the old one was freed.
                removeIf([id](const Registration& x) { return x.id == id; });
                continue;
            }
            r->call(alive.get(), n);
        }
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter;  // never destroyed: posts may come late
    return *center;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, const void* object,
                                                                  Block block) {
    return add(std::move(name), object, nullptr, {},
               [block = std::move(block)](void*, const Notification& n) { block(n); });
}

NotificationCenter::ObserverToken NotificationCenter::add(std::string name, const void* object,
                                                          const void* target, std::weak_ptr<void> weak,
                                                          std::function<void(void*, const Notification&)> call) {
    auto r = std::make_shared<Registration>();
    r->name = std::move(name);
    r->object = object;
    r->target = target;
    r->weakTarget = std::move(weak);
    r->call = std::move(call);
    std::lock_guard lock(state_->mutex);
    r->id = state_->nextId++;
    state_->registrations.push_back(r);
    return ObserverToken{r->id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
    state_->removeIf([&](const Registration& r) { return r.id == token.id; });
}

void NotificationCenter::removeObserver(const void* target) {
    // Block registrations have a null target, so without this check a null argument would remove
    // all of them.
    if (!target) return;
    state_->removeIf([&](const Registration& r) { return r.target == target; });
}

void NotificationCenter::post(const Notification& notification) const { state_->deliver(notification); }

void NotificationCenter::post(std::string name, const void* object, Value userInfo) const {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

// Matching happens when the loop runs the call, so observers added or removed in between count.
// The notification's object is a plain pointer and is not kept alive.
void NotificationCenter::postOnMainQueue(Notification notification) const {
    RunLoop::main().post([weak = std::weak_ptr<State>(state_), n = std::move(notification)] {
        if (auto state = weak.lock()) state->deliver(n);
    });
}

} // namespace pf
