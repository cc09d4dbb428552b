#pragma once
// The system's mail composer, standing in on a machine that sends no mail: it holds and
// shows what the app asked to send (recipients, subject, body, attachments) and sends
// nothing. The user's choice (send, save, cancel) comes from a test or script through
// finish(), which tells the delegate; the app then dismisses the composer.
//
// Whether mail can be sent is a fact of the machine, set with setCanSendMail() (false until
// set: no mail account here). current() is the composer last put on screen while it stays
// there, so a script can answer it. The delegate is weak. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace pf {

class Label;
class MailComposeViewController;

enum class MailComposeResult { Cancelled, Saved, Sent, Failed };

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinishWithResult(MailComposeViewController& controller,
                                                          MailComposeResult result,
                                                          const std::optional<Error>& error) = 0;
};

class MailComposeViewController final : public ViewController {
public:
    struct Attachment {
        Data data;
        std::string mimeType;
        std::string fileName;
    };

    static bool canSendMail();
    static void setCanSendMail(bool can);
    static std::shared_ptr<MailComposeViewController> current();

    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    void setToRecipients(std::vector<std::string> recipients);
    void setSubject(std::string subject);
    void setMessageBody(std::string body, bool isHTML);
    void addAttachmentData(Data data, std::string mimeType, std::string fileName);

    const std::vector<std::string>& toRecipients() const { return to_; }
    const std::string& subject() const { return subject_; }
    const std::string& messageBody() const { return body_; }
    bool isBodyHTML() const { return bodyIsHTML_; }
    const std::vector<Attachment>& attachments() const { return attachments_; }

    // The user's choice. Once only: later calls do nothing.
    void finish(MailComposeResult result);
    bool isFinished() const { return finished_; }

    // One line: to=...; subject=...; body=...; attachments=name,...
    std::string summary() const;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void refresh();

    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::vector<std::string> to_;
    std::string subject_;
    std::string body_;
    bool bodyIsHTML_ = false;
    std::vector<Attachment> attachments_;
    bool finished_ = false;
    std::shared_ptr<Label> summaryLabel_;
};

} // namespace pf
