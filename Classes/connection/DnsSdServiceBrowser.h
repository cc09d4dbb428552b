#pragma once
// The Client's ServiceBrowser on the platform's DNS-SD (pf::DnsSdBrowser and one
// pf::DnsSdResolver per service being resolved). Owns its browse and its resolves; reports
// to its delegate on the main run loop. The Client keeps the resolve time-outs, so the
// resolvers here only carry a generous backstop. Main thread only.

#include <map>
#include <memory>
#include <string>

#include "Classes/connection/ServiceBrowser.h"
#include "platform/dnssd/DnsSdBrowser.h"
#include "platform/dnssd/DnsSdResolver.h"

namespace trevlin {

class DnsSdServiceBrowser final : public ServiceBrowser,
                                  public std::enable_shared_from_this<DnsSdServiceBrowser> {
public:
    static constexpr pf::TimeInterval kResolveBackstop = 60.0;

    void setDelegate(std::weak_ptr<ServiceBrowserDelegate> delegate) override { delegate_ = std::move(delegate); }
    void startBrowsing(const std::string& type, const std::string& domain, bool includePeerToPeer) override;
    void stopBrowsing() override;
    void resolve(const pf::DnsSdService& service) override;
    void stopResolve(const pf::DnsSdService& service) override;
    void stopAllResolves() override;

private:
    void finished(const std::string& name);

    std::weak_ptr<ServiceBrowserDelegate> delegate_;
    std::shared_ptr<pf::DnsSdBrowser> browser_;
    std::map<std::string, std::shared_ptr<pf::DnsSdResolver>> resolvers_;  // by service name
};

} // namespace trevlin
