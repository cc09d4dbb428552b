/*
 * Plays the system keyboard for whichever text field is first responder; target() looks that field
 * up afresh on each call instead of storing it. Showing and hiding flip visible_, move the field's
 * accessory view into or out of the window, and post notifications carrying the frames from before
 * and after. The typing calls work out a range and a replacement string and hand both to the
 * field, so the text is not edited here directly. Ranges count UTF-16 units while the strings are
 * UTF-8 bytes, so deleteBackward() and complete() convert both ways.
 */
#include "platform/ui/Keyboard.h"

#include <utility>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/values/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace pf {

namespace {

constexpr double kAnimationDuration = 0.25;

// In UTF-8 the bytes after a character's first have the form 10xxxxxx: for "é" (C3 A9), A9 masks
// to 0x80 and matches, while C3 masks to 0xC0 and does not.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

Rect Keyboard::frame() const {
    const Rect screen = Screen::main().bounds();
    // The accessory view counts as part of the keyboard. On a screen 480 points high with a
    // 44-point accessory the height is 216 + 44 = 260, so y is 220 when shown and 480 when hidden.
    double height = kHeight;
    if (auto field = target()) {
        if (auto accessory = field->inputAccessoryView()) height += accessory->frame().size.height;
    }
    return {0, visible_ ? screen.size.height - height : screen.size.height, screen.size.width, height};
}

Value Keyboard::frameValue(const Rect& frame) {
    return Dictionary{{"x", frame.origin.x}, {"y", frame.origin.y}, {"width", frame.size.width}, {"height", frame.size.height}};
}

Rect Keyboard::frameFromUserInfo(const Value& userInfo, const char* key) {
    const Value& f = userInfo[key];
    return {f["x"].realValue(), f["y"].realValue(), f["width"].realValue(), f["height"].realValue()};
}

void Keyboard::post(const char* name, const Rect& begin, const Rect& end) const {
    NotificationCenter::defaultCenter().post(name, nullptr,
                                             Dictionary{{kKeyboardFrameBeginUserInfoKey, frameValue(begin)},
                                                        {kKeyboardFrameEndUserInfoKey, frameValue(end)},
                                                        {kKeyboardAnimationDurationUserInfoKey, kAnimationDuration}});
}

void Keyboard::show() {
    if (visible_) return;
    // frame() depends on visible_, so the two frames have to be taken on either side of the flip.
    const Rect hidden = frame();
    visible_ = true;
    const Rect shown = frame();
    if (auto field = target()) {
        auto accessory = field->inputAccessoryView();
        auto window = field->window();
        if (accessory && window) {
            window->addSubview(accessory);
            // The shown frame already includes the accessory's height, so its top edge is the
            // accessory's top edge and the keys start right below.
            accessory->setFrame({0, shown.origin.y, shown.size.width, accessory->frame().size.height});
            accessory_ = accessory;
        }
    }
    // Both notifications go out back to back, after the state has changed, without waiting for the
    // animation duration they carry.
    post(kKeyboardWillShowNotification, hidden, shown);
    post(kKeyboardDidShowNotification, hidden, shown);
}

void Keyboard::hide() {
    if (!visible_) return;
    const Rect shown = frame();
    visible_ = false;
    const Rect hidden = frame();
    // Emptying accessory_ as it is read means a view is taken down at most once per show(). It is
    // the view show() placed, whatever target() returns by now.
    if (auto accessory = std::exchange(accessory_, {}).lock()) {
        // Only where the keyboard put it: an owner may have moved it elsewhere since.
        if (auto parent = accessory->superview(); parent && parent.get() == accessory->window().get()) accessory->removeFromSuperview();
    }
    post(kKeyboardWillHideNotification, shown, hidden);
    post(kKeyboardDidHideNotification, shown, hidden);
}

std::shared_ptr<TextField> Keyboard::target() const {
    // The cast gives null both when there is no first responder and when it is some other kind of
    // object; callers treat the two alike.
    return std::dynamic_pointer_cast<TextField>(Application::shared().firstResponder());
}

bool Keyboard::type(const std::string& text) {
    auto field = target();
    if (!field) return false;
    std::size_t i = 0;
    while (i < text.size()) {
        // Extends the slice to a whole character, so "é" goes in as one two-byte change and not as
        // two broken halves.
        std::size_t next = i + 1;
        while (next < text.size() && isContinuationByte(text[next])) ++next;
        // The selection is read again for each character, since the previous change may have moved
        // it.
        field->replaceCharacters(field->selectedRange(), text.substr(i, next - i));
        i = next;
    }
    return true;
}

bool Keyboard::deleteBackward() {
    auto field = target();
    if (!field) return false;
    const TextRange selection = field->selectedRange();
    if (selection.length > 0) return field->replaceCharacters(selection, {});
    if (selection.location == 0) return true;  // nothing before the cursor: the key does nothing
    const std::string& text = field->text();
    // With the cursor at UTF-16 index 3 in "a😀", the byte offset is 5. Stepping back over three
    // continuation bytes to the lead byte gives offset 1, which is index 1, so the range {1, 2}
    // removes the whole surrogate pair.
    std::size_t offset = utf8OffsetForUtf16Index(text, selection.location).value_or(text.size());
    do {
        --offset;
    } while (offset > 0 && isContinuationByte(text[offset]));
    const std::size_t start = utf16IndexForUtf8Offset(text, offset).value_or(0);
    field->replaceCharacters({start, selection.location - start}, {});
    return true;
}

bool Keyboard::pressReturn() {
    auto field = target();
    if (!field) return false;
    field->returnKey();
    return true;
}

bool Keyboard::dictate() { return type(kObjectReplacementCharacter); }

bool Keyboard::complete(const std::string& word) {
    auto field = target();
    if (!field) return false;
    const TextRange selection = field->selectedRange();
    const std::string& text = field->text();
    std::size_t offset = utf8OffsetForUtf16Index(text, selection.location).value_or(text.size());
    std::size_t start = offset;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\n') --start;
    const std::size_t startIndex = utf16IndexForUtf8Offset(text, start).value_or(0);
    field->replaceCharacters({startIndex, selection.location - startIndex}, word);
    return true;
}

bool Keyboard::paste(const std::string& text) {
    auto field = target();
    if (!field) return false;
    field->replaceCharacters(field->selectedRange(), text);
    return true;
}

bool Keyboard::select(std::size_t location, std::size_t length) {
    auto field = target();
    if (!field) return false;
    field->setSelectedRange({location, length});
    return true;
}

} // namespace pf
