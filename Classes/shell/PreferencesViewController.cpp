/*
 * Swaps the views of ready-made tabs inside one container and passes calls between them and the
 * host. Loading the view builds the tab bar, then its items, and shows the server tab; later taps
 * come back through the bar's delegate call into loadTab. The tab on display is kept in
 * activeController_, which also receives the container's own appearance transitions. Closing is
 * left to the host, held weakly.
 */
#include "Classes/shell/PreferencesViewController.h"

#include "platform/ui/Screen.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/View.h"

namespace trevlin {

PreferencesViewController::PreferencesViewController(Tabs tabs) : tabs_(std::move(tabs)) {}

PreferencesTab* PreferencesViewController::asTab(const std::shared_ptr<pf::ViewController>& controller) {
    // Null both for an absent tab and for one that does not implement PreferencesTab, so callers
    // need a single test.
    return dynamic_cast<PreferencesTab*>(controller.get());
}

std::shared_ptr<pf::ViewController> PreferencesViewController::tabAt(int index) const {
    switch (index) {
    case ServerTab: return tabs_.server;
    case OptionsTab: return tabs_.options;
    case SupportTab: return tabs_.support;
    default: return nullptr;
    }
}

void PreferencesViewController::setDelegate(std::weak_ptr<PreferencesHost> delegate) {
    delegate_ = std::move(delegate);
    // Tabs take this as a weak pointer, so container and tabs do not keep each other alive. It
    // needs a shared owner, hence it cannot move to the constructor.
    const auto self = sharedAs<PreferencesViewController>();
    for (int index : {ServerTab, OptionsTab, SupportTab}) {
        if (auto* tab = asTab(tabAt(index))) tab->setDelegate(self);
    }
}

void PreferencesViewController::setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> handler) {
    if (auto* options = asTab(tabs_.options)) options->setProtocolHandler(std::move(handler));
}

void PreferencesViewController::loadView() {
    const pf::Size screen = pf::Screen::main().bounds().size;
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, screen.width, screen.height});
    tabBar_ = std::make_shared<pf::TabBar>(pf::Rect{0, 0, screen.width, pf::TabBar::kHeight});
    root->addSubview(tabBar_);
    setView(root);
}

void PreferencesViewController::viewDidLoad() {
    std::vector<std::shared_ptr<pf::TabBarItem>> items;
    // Indexed by the Tab values, so the order must follow the enum. The same value becomes the
    // item's tag: without an options tab, Support is the second item but still carries 2, which
    // loadTab expects.
    const char* titles[] = {kServerTitle, kOptionsTitle, kSupportTitle};
    for (int index : {ServerTab, OptionsTab, SupportTab}) {
        if (!tabAt(index)) continue;
        auto item = std::make_shared<pf::TabBarItem>(titles[index], nullptr, index);
        tabAt(index)->setTabBarItem(item);
        items.push_back(std::move(item));
    }
    tabBar_->setItems(std::move(items));
    tabBar_->setDelegate(sharedAs<PreferencesViewController>());
    loadTab(ServerTab);
    const pf::Size screen = pf::Screen::main().bounds().size;
    view()->setFrame({0, 0, screen.width, screen.height});
    tabBar_->setFrame({0, screen.height - pf::TabBar::kHeight, screen.width, pf::TabBar::kHeight});
    // The options and support tabs end above the tab bar; the server tab keeps a place for it.
    for (const auto& tab : {tabs_.options, tabs_.support}) {
        if (tab) tab->view()->setFrame({0, 0, screen.width, screen.height - pf::TabBar::kHeight});
    }
}

void PreferencesViewController::beginAppearanceTransition(bool appearing, bool animated) {
    pf::ViewController::beginAppearanceTransition(appearing, animated);
    if (activeController_) activeController_->beginAppearanceTransition(appearing, animated);
}

void PreferencesViewController::endAppearanceTransition(bool appearing, bool animated) {
    pf::ViewController::endAppearanceTransition(appearing, animated);
    if (activeController_) activeController_->endAppearanceTransition(appearing, animated);
}

void PreferencesViewController::loadTab(int index) {
    const auto chosen = tabAt(index);
    // Choosing the tab already shown must not send it a second round of appearance calls.
    if (!chosen || chosen == activeController_) return;
    const bool onScreen = isAppearing();
    if (activeController_) {
        // Begin and end calls go in pairs around each view change, and only while the container
        // itself is appearing; otherwise its own transition overrides tell the active tab.
        if (onScreen) activeController_->beginAppearanceTransition(false, false);
        activeController_->view()->removeFromSuperview();
        if (onScreen) activeController_->endAppearanceTransition(false, false);
    }
    if (onScreen) chosen->beginAppearanceTransition(true, false);
    view()->addSubview(chosen->view());
    if (onScreen) chosen->endAppearanceTransition(true, false);
    activeController_ = chosen;
    tabBar_->setSelectedItem(chosen->tabBarItem());
    // The tab's view was just added above the bar and would cover it where they overlap.
    view()->bringSubviewToFront(tabBar_);
}

void PreferencesViewController::tabBarDidSelectItem(pf::TabBar&, pf::TabBarItem& item) { loadTab(item.tag()); }

void PreferencesViewController::saveSettings() {
    if (tabs_.server) tabs_.server->saveSettings();
    if (auto* options = asTab(tabs_.options)) options->saveSettings();
}

void PreferencesViewController::doneClicked() {
    // Saving comes before the host is told to close, and happens even if the host is gone.
    saveSettings();
    if (auto host = delegate_.lock()) host->hidePrefView(true);
}

void PreferencesViewController::selectedServer() {
    // False keeps the server search running; nothing is saved from here.
    if (auto host = delegate_.lock()) host->hidePrefView(false);
}

void PreferencesViewController::reloadServerTable() {
    if (tabs_.server) tabs_.server->reloadTable();
}

} // namespace trevlin
