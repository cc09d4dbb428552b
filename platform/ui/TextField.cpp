/*
 * Carries out edits and focus changes of a one-line field. User edits and focus changes first ask
 * the delegate, then take effect, and then are announced by notification and control event. Text
 * is stored as UTF-8 while ranges count UTF-16 units, so edits convert between the two.
 */
#include "platform/ui/TextField.h"

#include "platform/dispatch/NotificationCenter.h"
#include "platform/values/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Touch.h"

namespace pf {

TextField::TextField(Rect frame) : Control(frame) {}

void TextField::setText(std::string text) {
    text_ = std::move(text);
    selection_ = {utf16Length(text_), 0};
    setNeedsDisplay();
}

void TextField::setSelectedRange(TextRange range) {
    const std::size_t length = utf16Length(text_);
    // The location is clamped first so that the unsigned subtraction below cannot wrap. In a text
    // of 5 units, {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
    range.location = std::min(range.location, length);
    range.length = std::min(range.length, length - range.location);
    selection_ = range;
}

bool TextField::replaceCharacters(TextRange range, const std::string& replacement) {
    auto start = utf8OffsetForUtf16Index(text_, range.location);
    auto end = utf8OffsetForUtf16Index(text_, range.location + range.length);
    if (!start || !end) return false;
    // Holds the field through the callbacks below, which may release the last other reference to
    // it.
    auto keep = sharedAs<TextField>();
    if (auto d = delegate(); d && !d->textFieldShouldChangeCharactersInRangeReplacementString(*this, range, replacement)) {
        return false;
    }
    // The delegate may have changed the text itself; the range is checked again.
    start = utf8OffsetForUtf16Index(text_, range.location);
    end = utf8OffsetForUtf16Index(text_, range.location + range.length);
    if (!start || !end) return false;
    text_.replace(*start, *end - *start, replacement);
    // The cursor goes just after the inserted text: replacing {2, 3} with "ab" puts it at 4.
    selection_ = {range.location + utf16Length(replacement), 0};
    setNeedsDisplay();
    NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
    sendActionsForControlEvents(ControlEventEditingChanged);
    return true;
}

bool TextField::clear() {
    auto keep = sharedAs<TextField>();
    // A refusal leaves text and selection as they were and announces nothing.
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return false;
    text_.clear();
    selection_ = {};
    NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
    sendActionsForControlEvents(ControlEventEditingChanged);
    return true;
}

bool TextField::returnKey() {
    auto keep = sharedAs<TextField>();
    auto d = delegate();
    // Without a delegate the answer is yes. Editing is not ended here; that takes a call to
    // resignFirstResponder().
    const bool answer = d ? d->textFieldShouldReturn(*this) : true;
    if (answer) sendActionsForControlEvents(ControlEventEditingDidEndOnExit);
    return answer;
}

bool TextField::becomeFirstResponder() {
    // A field that already has focus succeeds without asking the delegate or announcing the start
    // again.
    if (isFirstResponder()) return true;
    auto keep = sharedAs<TextField>();
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
    if (!Control::becomeFirstResponder()) return false;
    // Set before the callbacks, so that they already see isEditing() as true.
    editing_ = true;
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    NotificationCenter::defaultCenter().post(kTextFieldTextDidBeginEditingNotification, this);
    sendActionsForControlEvents(ControlEventEditingDidBegin);
    Application::shared().keyboard().show();
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto keep = sharedAs<TextField>();
    if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
    if (!Control::resignFirstResponder()) return false;
    editing_ = false;
    // The keyboard is hidden before the delegate hears of the end. If the delegate moves focus to
    // another field, that field's keyboard would otherwise be hidden again.
    Application::shared().keyboard().hide();
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    NotificationCenter::defaultCenter().post(kTextFieldTextDidEndEditingNotification, this);
    sendActionsForControlEvents(ControlEventEditingDidEnd);
    return true;
}

void TextField::touchesEnded(const TouchSet& touches, const Event& event) {
    // Read before the base class handles the lift, which may end tracking.
    const bool wasTracking = isTracking();
    Control::touchesEnded(touches, event);
    if (wasTracking && isTouchInside() && isEnabled()) becomeFirstResponder();
}

std::string TextField::inspectionText() const {
    if (!secure_) return text_;
    // One star per UTF-16 unit, so a character stored as a surrogate pair shows two.
    return std::string(utf16Length(text_), '*');
}

} // namespace pf
