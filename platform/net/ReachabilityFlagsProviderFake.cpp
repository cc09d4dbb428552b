/*
 * Keeps scripted answers and a list of observers behind one mutex. A question looks for an entry
 * of its own name or address first and falls back to the default, which starts as reachable.
 * observe() gives the caller the owning handle and keeps a weak reference, and triggerChange()
 * posts to the loops of the observers still alive. Setting flags notifies nobody, so a test sets
 * them first and then triggers the change.
 */
#include "platform/net/ReachabilityFlagsProviderFake.h"

namespace pf {

// Holds the observer alive; the fake only keeps a weak reference.
class ReachabilityFlagsProviderFake::Observation final : public ReachabilityObservation {
public:
    explicit Observation(std::shared_ptr<Observer> observer) : observer_(std::move(observer)) {}

private:
    std::shared_ptr<Observer> observer_;
};

ReachabilityFlagsProviderFake::ReachabilityFlagsProviderFake()
    : defaultFlags_(kReachabilityFlagReachable) {}

void ReachabilityFlagsProviderFake::setDefaultFlags(std::optional<ReachabilityFlags> flags) {
    std::lock_guard lock(mutex_);
    defaultFlags_ = flags;
}

void ReachabilityFlagsProviderFake::setFlagsForHostName(const std::string& hostName,
                                                        std::optional<ReachabilityFlags> flags) {
    std::lock_guard lock(mutex_);
    // A null stored here is an answer of its own: flagsForHostName finds the entry and returns
    // null instead of the default.
    byName_[hostName] = flags;
}

void ReachabilityFlagsProviderFake::setFlagsForAddress(const SocketAddress& address,
                                                       std::optional<ReachabilityFlags> flags) {
    std::lock_guard lock(mutex_);
    for (auto& [a, f] : byAddress_) {
        if (a == address) {
            f = flags;
            return;
        }
    }
    byAddress_.emplace_back(address, flags);
}

std::optional<ReachabilityFlags> ReachabilityFlagsProviderFake::flagsForHostName(const std::string& hostName) {
    std::lock_guard lock(mutex_);
    const auto it = byName_.find(hostName);
    return it != byName_.end() ? it->second : defaultFlags_;
}

std::optional<ReachabilityFlags> ReachabilityFlagsProviderFake::flagsForAddress(const SocketAddress& address) {
    std::lock_guard lock(mutex_);
    for (const auto& [a, f] : byAddress_)
        if (a == address) return f;
    return defaultFlags_;
}

std::unique_ptr<ReachabilityObservation> ReachabilityFlagsProviderFake::observe(std::function<void()> changed,
                                                                               RunLoop& loop) {
    auto observer = std::make_shared<Observer>(Observer{std::move(changed), &loop});
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
    // The observer is moved, so the handle becomes its only strong owner and destroying the handle
    // expires the entry in observers_.
    return std::make_unique<Observation>(std::move(observer));
}

void ReachabilityFlagsProviderFake::triggerChange() {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : observers_) {
        auto observer = weak.lock();
        if (!observer) continue;
        // Posted with the weak reference, so that destroying the handle between the post and its
        // run still stops the call.
        observer->loop->post([weak] {
            if (auto alive = weak.lock()) alive->changed();
        });
    }
}

} // namespace pf
