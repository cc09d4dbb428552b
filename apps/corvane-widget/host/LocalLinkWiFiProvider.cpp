/*
 * Answers the one link-local address itself, port 0 included in the comparison, and hands any
 * other address to the wrapped provider.
 */
#include "apps/corvane-widget/host/LocalLinkWiFiProvider.h"

namespace trevlin::widget::host {

std::optional<pf::ReachabilityFlags> LocalLinkWiFiProvider::flagsForAddress(const pf::SocketAddress& address) {
    if (address == *pf::SocketAddress::fromNumericHost("169.254.0.0", 0)) {
        return pf::kReachabilityFlagReachable | pf::kReachabilityFlagIsDirect;
    }
    return inner_->flagsForAddress(address);
}

} // namespace trevlin::widget::host
