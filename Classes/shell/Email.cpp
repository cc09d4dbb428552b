/*
 * Sends a mail through the in-app composer if the device can send mail, and otherwise hands a
 * mailto URL to the system. Only the composer path reports back: the target hears of the result
 * when the sheet finishes, but gets no call after the URL is opened.
 */
#include "Classes/shell/Email.h"

#include <utility>

#include "Classes/connection/Utils.h"
#include "platform/device/UrlOpener.h"

namespace trevlin {

void Email::sendEmailTo(const std::string& to, const std::string& subject, const std::string& message,
                        std::weak_ptr<EmailTarget> target) {
    if (pf::MailComposeViewController::canSendMail()) {
        displayComposerSheetTo(to, subject, message, std::move(target));
    } else {
        launchMailAppOnDeviceTo(to, subject, message);
    }
}

void Email::displayComposerSheetTo(const std::string& to, const std::string& subject, const std::string& message,
                                   std::weak_ptr<EmailTarget> target) {
    const auto owner = target.lock();
    const auto presenter = owner ? owner->mailPresenter() : nullptr;
    // Without a living target that offers a presenter there is nowhere to show the sheet, so
    // nothing happens and no result follows.
    if (!presenter) return;
    target_ = std::move(target);
    composer_ = std::make_shared<pf::MailComposeViewController>();
    composer_->setMailComposeDelegate(shared_from_this());
    composer_->setSubject(subject);
    composer_->setToRecipients({to});
    composer_->setMessageBody(message, false);
    presenter->presentViewController(composer_, true);
}

std::string Email::mailtoURL(const std::string& to, const std::string& subject, const std::string& message) {
    // Each part is encoded on its own, leaving the separators between the fields as they are.
    return "mailto:" + Utils::urlencode(to) + "?subject=" + Utils::urlencode(subject) +
           "&body=" + Utils::urlencode(message);
}

void Email::launchMailAppOnDeviceTo(const std::string& to, const std::string& subject, const std::string& message) {
    pf::UrlOpener::shared().openURL(mailtoURL(to, subject, message));
}

void Email::mailComposeControllerDidFinishWithResult(pf::MailComposeViewController& controller,
                                                     pf::MailComposeResult result, const std::optional<pf::Error>&) {
    // Ignores a composer that is not the current one, and a second report from the same one, since
    // the field is empty by then.
    if (&controller != composer_.get()) return;
    // The local pointer keeps the composer alive until it is dismissed. With the field already
    // empty, the target can start another mail from its callback without this one clearing it.
    const auto composer = std::exchange(composer_, nullptr);
    if (auto target = target_.lock()) target->completedEmail(result == pf::MailComposeResult::Sent);
    composer->dismissViewController(true);
}

} // namespace trevlin
