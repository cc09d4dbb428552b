/*
 * Builds the dock controller together with its view and passes the view's requests on to the
 * protocol handler. Objects come from create(), because the view needs a shared pointer back to
 * the controller as its delegate. setDelegate() then supplies the handler and the file browser
 * callback; until it has run, the view's requests have no effect. Each forwarded request locks the
 * weak handler for the length of one call, so a handler that has gone turns the request into
 * nothing.
 */
#include "Classes/modules/AppLauncherViewController.h"

#include "Classes/connection/CorvaneProtocolHandler.h"

namespace trevlin {

std::shared_ptr<AppLauncherViewController> AppLauncherViewController::create(AppIconFetch fetchIcon,
                                                                             pf::Executor worker) {
    auto controller = std::make_shared<AppLauncherViewController>(Key{}, std::move(fetchIcon), std::move(worker));
    // Done here and not in the constructor: no shared pointer to the controller exists until
    // make_shared has returned.
    controller->appLauncherView_->setViewController(
        std::static_pointer_cast<AppLauncherViewDelegate>(controller));
    controller->setView(controller->appLauncherView_);
    return controller;
}

AppLauncherViewController::AppLauncherViewController(Key, AppIconFetch fetchIcon, pf::Executor worker)
    : appLauncherView_(AppLauncherView::create(kFrame, std::move(fetchIcon), std::move(worker))) {}

void AppLauncherViewController::setDelegate(std::function<void()> openFileBrowser,
                                            std::weak_ptr<CorvaneProtocolHandler> handler) {
    openFileBrowser_ = std::move(openFileBrowser);
    protocolDelegate_ = std::move(handler);
    activate();
}

void AppLauncherViewController::runApplication(const std::string& key) {
    if (const auto handler = protocolDelegate_.lock()) handler->runApplication(key);
}

void AppLauncherViewController::switchApplication(const std::string& name, const std::string& pid, bool isWindow) {
    if (const auto handler = protocolDelegate_.lock()) handler->switchApplication(name, pid, isWindow);
}

void AppLauncherViewController::closeApplication(const std::string& name, const std::string& pid, bool isWindow) {
    if (const auto handler = protocolDelegate_.lock()) handler->closeApplication(name, pid, isWindow);
}

void AppLauncherViewController::hideApplication(const std::string& name, const std::string& pid, bool isWindow) {
    if (const auto handler = protocolDelegate_.lock()) handler->hideApplication(name, pid, isWindow);
}

void AppLauncherViewController::shutdownComputer(bool sleep) {
    if (const auto handler = protocolDelegate_.lock()) handler->shutdownComputer(sleep);
}

void AppLauncherViewController::showAppWindowNotification(bool show, const std::optional<std::string>& title,
                                                          const std::optional<std::string>& key) {
    if (const auto handler = protocolDelegate_.lock()) handler->showAppWindowNotification(show, title, key);
}

void AppLauncherViewController::showFileBrowser() {
    // Calling an empty std::function throws, so the folder icon does nothing until a callback has
    // been given.
    if (openFileBrowser_) openFileBrowser_();
}

} // namespace trevlin
