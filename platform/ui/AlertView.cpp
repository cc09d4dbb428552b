/*
 * Takes a modal alert from presentation to dismissal, telling the delegate before and after each.
 * A click is reported and then goes down the same path as a dismissal from code. The visible flag
 * guards the entry points, so showing a visible alert or dismissing a hidden one does nothing.
 */
#include "platform/ui/AlertView.h"

#include <algorithm>
#include <utility>

#include "platform/values/Exception.h"
#include "platform/ui/Application.h"

namespace pf {

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate)) {
    // An empty title adds no button and leaves the index at −1. With "No", then "Yes" and "Later",
    // the indices are 0, 1 and 2.
    if (!cancelButtonTitle.empty()) cancelIndex_ = addButtonWithTitle(std::move(cancelButtonTitle));
    for (auto& other : otherButtonTitles) addButtonWithTitle(std::move(other));
}

int AlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return int(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(int index) const {
    return index >= 0 && index < numberOfButtons() ? buttons_[std::size_t(index)] : std::string();
}

int AlertView::firstOtherButtonIndex() const {
    for (int i = 0; i < numberOfButtons(); ++i) {
        // With the cancel button at 0 this gives 1; without one, 0.
        if (i != cancelIndex_) return i;
    }
    return -1;
}

void AlertView::setAlertViewStyle(AlertViewStyle style) {
    style_ = style;
    // Setting a style, even the same one, replaces the fields, and text typed into the old ones
    // doesn't carry over.
    textFields_.clear();
    auto field = [](bool secure, const char* placeholder) {
        auto f = std::make_shared<TextField>(Rect{0, 0, 260, 29});
        f->setSecureTextEntry(secure);
        f->setPlaceholder(placeholder);
        return f;
    };
    switch (style) {
    case AlertViewStyle::Default: break;
    case AlertViewStyle::SecureTextInput: textFields_.push_back(field(true, "")); break;
    case AlertViewStyle::PlainTextInput: textFields_.push_back(field(false, "")); break;
    case AlertViewStyle::LoginAndPasswordInput:
        textFields_.push_back(field(false, "Login"));
        textFields_.push_back(field(true, "Password"));
        break;
    }
}

std::shared_ptr<TextField> AlertView::textFieldAtIndex(std::size_t index) const {
    if (index >= textFields_.size()) {
        throw Exception("NSRangeException", "text field index " + std::to_string(index) + " is beyond the alert's fields");
    }
    return textFields_[index];
}

void AlertView::show() {
    if (visible_) return;
    // The alert must be owned by a shared_ptr, or this throws.
    auto self = shared_from_this();
    if (auto d = delegate()) d->willPresentAlertView(*this);
    visible_ = true;
    Application::shared().alerts_.push_back(self);
    if (!textFields_.empty()) {
        // Noted before the alert's own field takes over.
        previousResponder_ = Application::shared().firstResponder();
        textFields_.front()->becomeFirstResponder();
    }
    if (auto d = delegate()) d->didPresentAlertView(*this);
}

void AlertView::clickButtonAtIndex(int index) {
    if (!visible_) return;
    auto self = shared_from_this();
    if (auto d = delegate()) d->alertViewClickedButtonAtIndex(*this, index);
    // Does nothing if the delegate already dismissed the alert while handling the click.
    dismissWithClickedButtonIndex(index, true);
}

void AlertView::dismissWithClickedButtonIndex(int index, bool) {
    if (!visible_) return;
    // The application's list may hold the last other reference; this one keeps the alert alive
    // through the final delegate call.
    auto self = shared_from_this();
    if (auto d = delegate()) d->alertViewWillDismissWithButtonIndex(*this, index);
    // Resigned before the check below, so that a first responder found there is someone else's.
    for (const auto& field : textFields_) field->resignFirstResponder();
    visible_ = false;
    auto& alerts = Application::shared().alerts_;
    alerts.erase(std::remove(alerts.begin(), alerts.end(), self), alerts.end());
    if (auto previous = std::exchange(previousResponder_, {}).lock(); previous && !Application::shared().firstResponder()) {
        previous->becomeFirstResponder();
    }
    if (auto d = delegate()) d->alertViewDidDismissWithButtonIndex(*this, index);
}

} // namespace pf
