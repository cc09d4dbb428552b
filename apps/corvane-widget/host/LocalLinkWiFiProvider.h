#pragma once
// For --assume-wifi: a reachability provider that answers the local link (169.254.0.0, what
// the widget asks before connecting) as reachable directly, i.e. Wi-Fi, and passes every
// other question to the provider it wraps. Stands in for a phone on Wi-Fi on a machine whose
// server sits on loopback alone (the test network). Thread-safe like the wrapped provider.

#include <memory>

#include "platform/net/ReachabilityFlagsProvider.h"

namespace trevlin::widget::host {

class LocalLinkWiFiProvider final : public pf::ReachabilityFlagsProvider {
public:
    explicit LocalLinkWiFiProvider(std::shared_ptr<pf::ReachabilityFlagsProvider> inner) : inner_(std::move(inner)) {}

    std::optional<pf::ReachabilityFlags> flagsForHostName(const std::string& hostName) override {
        return inner_->flagsForHostName(hostName);
    }
    std::optional<pf::ReachabilityFlags> flagsForAddress(const pf::SocketAddress& address) override;
    std::unique_ptr<pf::ReachabilityObservation> observe(std::function<void()> changed, pf::RunLoop& loop) override {
        return inner_->observe(std::move(changed), loop);
    }

private:
    std::shared_ptr<pf::ReachabilityFlagsProvider> inner_;
};

} // namespace trevlin::widget::host
