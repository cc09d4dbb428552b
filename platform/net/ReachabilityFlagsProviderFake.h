#pragma once
// A reachability flags provider for tests: answers the flags the test set (per host name,
// per address, else a default), and calls its observers when the test says the network
// changed. Thread-safe; observers are called on their own loops.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/ReachabilityFlagsProvider.h"

namespace pf {

class ReachabilityFlagsProviderFake final : public ReachabilityFlagsProvider {
public:
    ReachabilityFlagsProviderFake();

    // Null: the flags cannot be read.
    void setDefaultFlags(std::optional<ReachabilityFlags> flags);
    void setFlagsForHostName(const std::string& hostName, std::optional<ReachabilityFlags> flags);
    void setFlagsForAddress(const SocketAddress& address, std::optional<ReachabilityFlags> flags);
    // Posts every live observer's callback to its loop.
    void triggerChange();

    std::optional<ReachabilityFlags> flagsForHostName(const std::string& hostName) override;
    std::optional<ReachabilityFlags> flagsForAddress(const SocketAddress& address) override;
    std::unique_ptr<ReachabilityObservation> observe(std::function<void()> changed, RunLoop& loop) override;

private:
    struct Observer {
        std::function<void()> changed;
        RunLoop* loop;
    };
    class Observation;

    std::mutex mutex_;
    std::optional<ReachabilityFlags> defaultFlags_;
    std::map<std::string, std::optional<ReachabilityFlags>> byName_;
    std::vector<std::pair<SocketAddress, std::optional<ReachabilityFlags>>> byAddress_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

} // namespace pf
