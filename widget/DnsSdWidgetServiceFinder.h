#pragma once
// The widget's service finder on the platform's DNS-SD (browse and resolve on the main run
// loop; peer-to-peer included, as the widget asks). Main thread only.

#include <memory>

#include "platform/dnssd/DnsSdBrowser.h"
#include "platform/dnssd/DnsSdResolver.h"
#include "widget/WidgetServiceFinder.h"

namespace trevlin::widget {

class DnsSdWidgetServiceFinder final : public WidgetServiceFinder {
public:
    static WidgetServiceFinderFactory factory();

    ~DnsSdWidgetServiceFinder() override;
    void setListener(Listener listener) override { listener_ = std::move(listener); }
    void startBrowsing(const std::string& type, const std::string& domain) override;
    void stopBrowsing() override;
    void resolve(const pf::DnsSdService& service, pf::TimeInterval timeout) override;
    void stopResolve() override;

private:
    Listener listener_;
    std::shared_ptr<pf::DnsSdBrowser> browser_;
    std::shared_ptr<pf::DnsSdResolver> resolver_;
    // Callbacks hold this weakly: nothing reaches a finder that is gone.
    std::shared_ptr<DnsSdWidgetServiceFinder*> self_ = std::make_shared<DnsSdWidgetServiceFinder*>(this);
};

} // namespace trevlin::widget
