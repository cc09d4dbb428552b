#pragma once
// Sends a mail the user finishes: in the app's mail composer when the device can send mail,
// else through the mail application, opened with a "mailto:" address that carries the
// recipient, subject and body, each percent-encoded (pf::UrlOpener). Only the composer
// reports back: its target hears completedEmail(true) exactly when the mail was sent, and
// the composer is dismissed.
//
// Holds the target weakly and the composer while it is shown. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/MailComposeViewController.h"

namespace trevlin {

class EmailTarget {
public:
    virtual ~EmailTarget() = default;
    // The screen that presents the composer.
    virtual std::shared_ptr<pf::ViewController> mailPresenter() = 0;
    virtual void completedEmail(bool sent) = 0;
};

class Email final : public pf::MailComposeViewControllerDelegate, public std::enable_shared_from_this<Email> {
public:
    static std::shared_ptr<Email> create() { return std::shared_ptr<Email>(new Email()); }

    void sendEmailTo(const std::string& to, const std::string& subject, const std::string& message,
                     std::weak_ptr<EmailTarget> target);
    void displayComposerSheetTo(const std::string& to, const std::string& subject, const std::string& message,
                                std::weak_ptr<EmailTarget> target);
    void launchMailAppOnDeviceTo(const std::string& to, const std::string& subject, const std::string& message);
    // The address launchMailAppOnDeviceTo() opens.
    static std::string mailtoURL(const std::string& to, const std::string& subject, const std::string& message);

    const std::shared_ptr<pf::MailComposeViewController>& composer() const { return composer_; }

    void mailComposeControllerDidFinishWithResult(pf::MailComposeViewController& controller,
                                                  pf::MailComposeResult result,
                                                  const std::optional<pf::Error>& error) override;

private:
    Email() = default;

    std::weak_ptr<EmailTarget> target_;
    std::shared_ptr<pf::MailComposeViewController> composer_;
};

} // namespace trevlin
