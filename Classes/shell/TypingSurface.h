#pragma once
// The hub's view of typing through the hidden text field: the surface delegates the field
// the hub owns and sends what is typed. The hub forwards the module holder's return key to
// it and tells it the KeyBuffer setting. Main thread only.

#include <string>

namespace trevlin {

class KeyboardToolbar;

// What typing asks of the hub: the toolbar's modifiers, floating messages, and hiding the
// system keyboard after Return on a URL or search keyboard. Held weakly.
class TypingHost {
public:
    virtual ~TypingHost() = default;
    // Null when the app has no toolbar.
    virtual KeyboardToolbar* typingToolbar() = 0;
    virtual void animateMessage(const std::string& text) = 0;
    virtual void hideKeyboard() = 0;
};

class TypingSurface {
public:
    virtual ~TypingSurface() = default;

    virtual void enterKeyboardReturn() = 0;
    virtual void setKeyBuffer(bool on) = 0;
};

} // namespace trevlin
