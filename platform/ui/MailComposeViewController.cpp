/*
 * Keeps the contents of a mail being composed and shows them as one line of text in a label. Each
 * setter stores its value and calls refresh(), which rebuilds that line from scratch. A file-wide
 * weak pointer tracks the composer on screen, set as it appears and cleared as it disappears, and
 * finish() passes the outcome to the delegate.
 */
#include "platform/ui/MailComposeViewController.h"

#include <atomic>

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace pf {

namespace {

std::atomic<bool> gCanSendMail{false};
// Weak, so being current does not keep a composer alive; current() gives null once it is
// destroyed.
std::weak_ptr<MailComposeViewController> gCurrent;

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

} // namespace

bool MailComposeViewController::canSendMail() { return gCanSendMail; }
void MailComposeViewController::setCanSendMail(bool can) { gCanSendMail = can; }
std::shared_ptr<MailComposeViewController> MailComposeViewController::current() { return gCurrent.lock(); }

void MailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
    to_ = std::move(recipients);
    refresh();
}

void MailComposeViewController::setSubject(std::string subject) {
    subject_ = std::move(subject);
    refresh();
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    bodyIsHTML_ = isHTML;
    refresh();
}

void MailComposeViewController::addAttachmentData(Data data, std::string mimeType, std::string fileName) {
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
    refresh();
}

std::string MailComposeViewController::summary() const {
    std::vector<std::string> names;
    for (const auto& a : attachments_) names.push_back(a.fileName);
    return "to=" + joined(to_) + "; subject=" + subject_ + "; body=" + body_ + "; attachments=" + joined(names);
}

void MailComposeViewController::finish(MailComposeResult result) {
    if (finished_) return;
    // Set before the delegate is called, so a delegate that calls finish() again from inside its
    // callback has no effect.
    finished_ = true;
    if (auto d = delegate_.lock()) d->mailComposeControllerDidFinishWithResult(*this, result, std::nullopt);
}

void MailComposeViewController::loadView() {
    ViewController::loadView();
    summaryLabel_ = std::make_shared<Label>(Rect(10, 60, view()->bounds().width() - 20, 200));
    summaryLabel_->setNumberOfLines(0);
    view()->addSubview(summaryLabel_);
    // Contents may be set before the view loads, when refresh() has no label to fill; this call
    // brings them in.
    refresh();
}

void MailComposeViewController::viewWillAppear(bool) { gCurrent = sharedAs<MailComposeViewController>(); }

void MailComposeViewController::viewDidDisappear(bool) {
    // Another composer may have appeared before this one went away, and its registration must
    // stay.
    if (current().get() == this) gCurrent.reset();
}

void MailComposeViewController::refresh() {
    if (summaryLabel_) summaryLabel_->setText(summary());
}

} // namespace pf
