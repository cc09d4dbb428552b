#pragma once
// The dock module: the thin controller over the dock view. It is the protocol handler's
// application-launcher delegate (the desktop's application list, icons, foreground
// application and window lists go to the view) and forwards the view's requests to the
// handler as records. The folder icon opens the file browser through `openFileBrowser`,
// which the module holder gives. Created once by the holder and kept; owns its view; the
// handler is held weakly. Main thread only.

#include <functional>
#include <memory>

#include "Classes/connection/AppLauncherDelegate.h"
#include "Classes/modules/AppLauncherView.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class CorvaneProtocolHandler;

class AppLauncherViewController final : public pf::ViewController,
                                        public AppLauncherDelegate,
                                        public AppLauncherViewDelegate {
    struct Key {};

public:
    static constexpr pf::Rect kFrame{0, 0, 320, 250};

    static std::shared_ptr<AppLauncherViewController> create(AppIconFetch fetchIcon, pf::Executor worker);
    AppLauncherViewController(Key, AppIconFetch fetchIcon, pf::Executor worker);

    void setDelegate(std::function<void()> openFileBrowser, std::weak_ptr<CorvaneProtocolHandler> handler);
    void activate() {}
    void setupView() { appLauncherView_->setViewHorizontal(true); }
    void deactivate() { appLauncherView_->deactivate(); }
    void clear() { appLauncherView_->clear(); }
    const std::shared_ptr<AppLauncherView>& appLauncherView() const { return appLauncherView_; }
    pf::ImagePtr getIconForAppWithPID(const std::string& pid, pf::Size size) {
        return appLauncherView_->getIconForAppWithPID(pid, size);
    }

    // --- AppLauncherDelegate (the handler)
    void startLoading() override { appLauncherView_->startLoading(); }
    void gotAppList(const std::vector<AppListEntry>& list) override { appLauncherView_->setApplist(list); }
    void gotAppList(std::vector<AppListEntry>&& list) override { appLauncherView_->setApplist(std::move(list)); }
    void gotIndexedAppList(std::vector<AppListEntry>&& list, KeyIndex&& byKey) override {
        appLauncherView_->setApplist(std::move(list), std::move(byKey));
    }
    void gotAppIcon(const pf::ImagePtr& image, const std::string& name, const std::string& appKey, int appType) override {
        appLauncherView_->setAppIcon(image, name, appKey, appType);
    }
    void setForegroundAppliction(const std::string& identifier, const std::string& pid) override {
        appLauncherView_->setForegroundAppliction(identifier, pid);
    }
    // Refused while another module has the area: the list would wait in the hidden dock,
    // come up stale with it and refuse the lists that followed.
    bool showAppWindowListView(const std::vector<AppWindowEntry>& windows, int appMode) override {
        return appLauncherView_->superview() && appLauncherView_->showAppWindowListView(windows, appMode);
    }
    pf::ImagePtr getIconForAppWithName(const std::string& name, pf::Size size) override {
        return appLauncherView_->getIconForAppWithName(name, size);
    }

    // --- AppLauncherViewDelegate (the view): records through the handler
    void runApplication(const std::string& key) override;
    void switchApplication(const std::string& name, const std::string& pid, bool isWindow) override;
    void closeApplication(const std::string& name, const std::string& pid, bool isWindow) override;
    void hideApplication(const std::string& name, const std::string& pid, bool isWindow) override;
    void shutdownComputer(bool sleep) override;
    void showAppWindowNotification(bool show, const std::optional<std::string>& title,
                                   const std::optional<std::string>& key) override;
    void showFileBrowser() override;

private:
    const std::shared_ptr<AppLauncherView> appLauncherView_;
    std::function<void()> openFileBrowser_;
    std::weak_ptr<CorvaneProtocolHandler> protocolDelegate_;
};

} // namespace trevlin
