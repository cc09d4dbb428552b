#pragma once
// A modal alert: title, message, buttons (the cancel button first, then the others, each
// numbered from 0 in that order), a tag, a delegate, and up to two text fields by style.
//
// show() lists the alert in Application::visibleAlerts() (which keeps it alive while shown),
// makes its first text field first responder and tells the delegate it was presented. An alert
// with text fields hands the first responder back to whoever had it when it goes (unless
// someone took it meanwhile), as the device's keyboard comes back after a prompt.
// A tap on a button (clickButtonAtIndex, what input drivers call) reports the click, then
// dismisses with that index; dismissWithClickedButtonIndex() from code (−1 allowed) reports
// only the dismissal, as on the device. The delegate is weak. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TextField.h"

namespace pf {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView&, int /*buttonIndex*/) {}
    virtual void willPresentAlertView(AlertView&) {}
    virtual void didPresentAlertView(AlertView&) {}
    virtual void alertViewWillDismissWithButtonIndex(AlertView&, int /*buttonIndex*/) {}
    virtual void alertViewDidDismissWithButtonIndex(AlertView&, int /*buttonIndex*/) {}
};

enum class AlertViewStyle { Default, SecureTextInput, PlainTextInput, LoginAndPasswordInput };

class AlertView final : public std::enable_shared_from_this<AlertView> {
public:
    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate = {},
              std::string cancelButtonTitle = {}, std::vector<std::string> otherButtonTitles = {});

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Returns the new button's index.
    int addButtonWithTitle(std::string title);
    int numberOfButtons() const { return int(buttons_.size()); }
    // Empty for an index out of range.
    std::string buttonTitleAtIndex(int index) const;
    // −1 when there is no cancel button.
    int cancelButtonIndex() const { return cancelIndex_; }
    // −1 when there is no other button.
    int firstOtherButtonIndex() const;

    AlertViewStyle alertViewStyle() const { return style_; }
    // Creates the fields of the style: one (secure or plain) or two (login, secure password).
    void setAlertViewStyle(AlertViewStyle style);
    // Throws pf::Exception ("NSRangeException") when the style has no such field.
    std::shared_ptr<TextField> textFieldAtIndex(std::size_t index) const;

    bool isVisible() const { return visible_; }
    void show();
    void clickButtonAtIndex(int index);
    void dismissWithClickedButtonIndex(int index, bool animated);

private:
    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> buttons_;
    std::vector<std::shared_ptr<TextField>> textFields_;
    std::weak_ptr<Responder> previousResponder_;
    AlertViewStyle style_ = AlertViewStyle::Default;
    int cancelIndex_ = -1;
    int tag_ = 0;
    bool visible_ = false;
};

} // namespace pf
