/*
 * Shows alerts through the presenter and reacts to their buttons. The id in current_ marks the one
 * connection alert on screen: showing sets it, and an answer or a dismissal clears it. Support and
 * plain messages leave it alone.
 */
#include "Classes/connection/ConnectionAlerts.h"

#include "platform/values/Log.h"

namespace trevlin {

namespace {
constexpr int kNoButton = 0;
constexpr int kYesButton = 1;
} // namespace

ConnectionAlerts::ConnectionAlerts(std::shared_ptr<AlertPresenter> presenter, UrlOpener openURL)
    : presenter_(std::move(presenter)), openURL_(std::move(openURL)) {}

bool ConnectionAlerts::showConnectionError(const std::string& message, const std::string& title) {
    if (current_) return false;
    if (!presenter_) {
        pf::logf(pf::LogLevel::Warning, "Connection alert not shown (no presenter): %s", title.c_str());
        return false;
    }
    AlertRequest request{title, message, {"No", "Yes"}, kNoButton, 0};
    // The callback holds a weak reference, so an alert still on screen does not keep this object
    // alive, and an answer after its end does nothing.
    std::weak_ptr<ConnectionAlerts> weak = weak_from_this();
    // The id is only known once present() returns; the answer always comes later.
    auto id = std::make_shared<AlertPresenter::AlertId>(0);
    *id = presenter_->present(request, [weak, id](int button) {
        if (auto self = weak.lock()) self->answered(*id, button);
    });
    current_ = *id;
    return true;
}

void ConnectionAlerts::answered(AlertPresenter::AlertId id, int button) {
    // An answer with another id must not clear the alert now showing.
    if (current_ == id) current_.reset();
    if (button == kYesButton) {
        if (openURL_) openURL_(kTroubleshootingUrl);
    } else if (button == kNoButton && presenter_) {
        presenter_->present({kSupportTitle, std::string(kSupportMessagePrefix) + kMakerWebSite, {"OK"}, 0,
                             kSupportTag},
                            [](int) {});
    }
}

void ConnectionAlerts::dismissConnectionError() {
    if (!current_) return;
    const auto id = *current_;
    // Cleared before dismiss(), so code run from there already finds no alert showing.
    current_.reset();
    // No null check is needed: current_ is set only after a presenter was found, and presenter_ is
    // const.
    presenter_->dismiss(id);
}

void ConnectionAlerts::showMessage(const std::string& message, const std::string& title) {
    if (!presenter_) {
        pf::logf(pf::LogLevel::Warning, "Message not shown (no presenter): %s", message.c_str());
        return;
    }
    presenter_->present({title, message, {"OK"}, 0, 0}, [](int) {});
}

} // namespace trevlin
