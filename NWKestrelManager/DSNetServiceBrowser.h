#pragma once
// DSNetServiceBrowser: browses one service type in one domain and reports each service found
// or gone as a DSNetService. Linux has no peer-to-peer interface, so every reply is reported.
//
// Ownership: held by the caller; the delegate is weak. Main thread only.

#include <memory>
#include <string>

#include "NWKestrelManager/DSNetService.h"
#include "NWKestrelManager/DSNetServiceController.h"

namespace kestrel {

class DSNetServiceBrowser;

class DSNetServiceBrowserDelegate {
public:
    virtual ~DSNetServiceBrowserDelegate() = default;
    virtual void joypadServiceBrowserDidAddService(DSNetServiceBrowser& /*browser*/,
                                                   const std::shared_ptr<DSNetService>& /*service*/) {}
    virtual void joypadServiceBrowserDidRemoveService(DSNetServiceBrowser& /*browser*/,
                                                      const std::shared_ptr<DSNetService>& /*service*/) {}
};

class DSNetServiceBrowser final : public std::enable_shared_from_this<DSNetServiceBrowser> {
    struct Key {};

public:
    static std::shared_ptr<DSNetServiceBrowser> create(std::string domain, std::string type);
    DSNetServiceBrowser(Key, std::string domain, std::string type);

    // Stops a running browse first.
    void startBrowse();
    void stop() { serviceBrowser_.reset(); }

    std::shared_ptr<DSNetServiceBrowserDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DSNetServiceBrowserDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    void browseReply(bool added, const pf::DnsSdService& found);

    std::weak_ptr<DSNetServiceBrowserDelegate> delegate_;
    std::unique_ptr<DSNetServiceController> serviceBrowser_;
    const std::string domain_;
    const std::string type_;
};

} // namespace kestrel
