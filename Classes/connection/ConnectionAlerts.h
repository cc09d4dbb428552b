#pragma once
// The Client's alerts. A connection alert ("No" / "Yes") is shown only when none is on
// screen (a second one is dropped, not queued); "Yes" opens the maker's troubleshooting page,
// "No" shows the "Support" alert. Plain messages have one "OK" button that does nothing.
// Holds the presenter and the URL opener it is given. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Classes/connection/AlertPresenter.h"

namespace trevlin {

class ConnectionAlerts final : public std::enable_shared_from_this<ConnectionAlerts> {
public:
    using UrlOpener = std::function<void(const std::string& url)>;

    static constexpr const char* kMakerWebSite = "https://www.halvenworks.com/";
    static constexpr const char* kTroubleshootingUrl = "https://www.halvenworks.com/troubleshooting.html";
    static constexpr const char* kSupportTitle = "Support";
    static constexpr const char* kSupportMessagePrefix =
        "If you continue to have trouble, please contact our support team by visiting our website: ";
    static constexpr int kSupportTag = 99;

    ConnectionAlerts(std::shared_ptr<AlertPresenter> presenter, UrlOpener openURL);

    // Returns false when another connection alert is on screen (this one is dropped).
    bool showConnectionError(const std::string& message, const std::string& title);
    void dismissConnectionError();
    bool isShowingConnectionError() const { return current_.has_value(); }

    // One-button "OK" alert; the title may be empty.
    void showMessage(const std::string& message, const std::string& title = "");

private:
    void answered(AlertPresenter::AlertId id, int button);

    const std::shared_ptr<AlertPresenter> presenter_;
    const UrlOpener openURL_;
    std::optional<AlertPresenter::AlertId> current_;
};

} // namespace trevlin
