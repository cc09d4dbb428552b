#pragma once
// The simulated system keyboard. It shows itself when a text field becomes first responder
// and hides when it resigns, posting the platform's keyboard notifications with the
// keyboard's frame (see frameFromUserInfo), which includes the field's input accessory view.
// While it is shown, that accessory view stands in the field's window just above the keys,
// where touches reach it. Its typing calls edit the first responder's text
// the way the device's keyboard does: each change goes through the field's delegate
// (should-change with range and replacement), and an accepted change posts the field's
// text-did-change notification. Owned by the Application. Main thread only.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/values/Geometry.h"
#include "platform/values/Value.h"

namespace pf {

class TextField;
class View;

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";

// The character dictation leaves in the text while it listens.
inline constexpr const char* kObjectReplacementCharacter = "\xEF\xBF\xBC";  // U+FFFC

class Keyboard final {
public:
    static constexpr double kHeight = 216;

    bool isVisible() const { return visible_; }
    // In screen coordinates: the bottom of the screen when shown, just below it when hidden.
    Rect frame() const;
    // A frame as the notifications carry it: a dictionary with "x", "y", "width", "height".
    static Value frameValue(const Rect& frame);
    static Rect frameFromUserInfo(const Value& userInfo, const char* key = kKeyboardFrameEndUserInfoKey);

    // Called by text fields as they gain and lose first-responder status.
    void show();
    void hide();

    // --- Typing into the first responder (false when no text field is first responder).
    // Each Unicode character is one key press (one change).
    bool type(const std::string& text);
    // The delete key: removes the selection, or the character before the cursor.
    bool deleteBackward();
    // The return key: asks the delegate's should-return.
    bool pressReturn();
    // Dictation's placeholder: inserts U+FFFC at the cursor.
    bool dictate();
    // Accepts a word completion: the partial word before the cursor becomes `word` in one
    // change.
    bool complete(const std::string& word);
    // Pastes `text` over the selection in one change.
    bool paste(const std::string& text);
    // Moves the selection (UTF-16 units).
    bool select(std::size_t location, std::size_t length);

private:
    std::shared_ptr<TextField> target() const;
    void post(const char* name, const Rect& begin, const Rect& end) const;

    bool visible_ = false;
    std::weak_ptr<View> accessory_;
};

} // namespace pf
