#pragma once
// The settings screen the hub presents modally: a container with a tab bar of up to three
// tabs (server, options, support), given to it ready made. It shows one tab at a time, makes
// itself every tab's delegate, hands the options tab the protocol handler, saves the server
// and options tabs on any tab's Done, and tells the hub to close (ending the server search on
// Done, keeping it when a server was chosen). The tab bar shows only the tabs it was given.
//
// Ownership: owns its tabs; the hub (its delegate) and the handler are not owned. Made anew
// each time the settings open. Main thread only.

#include <memory>
#include <vector>

#include "Classes/roles/ModalSurfaceHosts.h"
#include "Classes/shell/PreferencesSurface.h"
#include "Classes/shell/PreferencesTab.h"
#include "Classes/shell/ServerSettingsViewController.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class PreferencesViewController final : public pf::ViewController,
                                        public PreferencesSurface,
                                        public PreferencesTabDelegate,
                                        public pf::TabBarDelegate {
public:
    enum Tab { ServerTab = 0, OptionsTab = 1, SupportTab = 2 };
    struct Tabs {
        std::shared_ptr<ServerSettingsViewController> server;
        // Each may be absent; an options or support tab that saves or takes the delegate
        // implements PreferencesTab.
        std::shared_ptr<pf::ViewController> options;
        std::shared_ptr<pf::ViewController> support;
    };
    static constexpr const char* kServerTitle = "Server";
    static constexpr const char* kOptionsTitle = "Options";
    static constexpr const char* kSupportTitle = "Support";

    explicit PreferencesViewController(Tabs tabs);

    // Also makes this container the delegate of every tab.
    void setDelegate(std::weak_ptr<PreferencesHost> delegate);
    void setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> handler);
    const std::shared_ptr<ServerSettingsViewController>& getServerSettingsViewController() const {
        return tabs_.server;
    }

    void loadView() override;
    void viewDidLoad() override;
    // The tab shown hears when the settings come and go (it saves or stops its timers then).
    void beginAppearanceTransition(bool appearing, bool animated) override;
    void endAppearanceTransition(bool appearing, bool animated) override;
    unsigned supportedInterfaceOrientations() override { return pf::InterfaceOrientationMaskPortrait; }
    bool shouldAutorotate() override { return false; }

    // Shows the tab (ServerTab, OptionsTab, SupportTab); a tab not given is ignored.
    void loadTab(int index);
    std::shared_ptr<pf::ViewController> activeController() const { return activeController_; }
    const std::shared_ptr<pf::TabBar>& tabBar() const { return tabBar_; }
    void saveSettings();

    void doneClicked() override;
    void selectedServer() override;
    void tabBarDidSelectItem(pf::TabBar& bar, pf::TabBarItem& item) override;

    std::shared_ptr<pf::ViewController> viewController() override { return sharedAs<PreferencesViewController>(); }
    void reloadServerTable() override;

private:
    std::shared_ptr<pf::ViewController> tabAt(int index) const;
    static PreferencesTab* asTab(const std::shared_ptr<pf::ViewController>& controller);

    Tabs tabs_;
    std::weak_ptr<PreferencesHost> delegate_;
    std::shared_ptr<pf::ViewController> activeController_;
    std::shared_ptr<pf::TabBar> tabBar_;
};

} // namespace trevlin
