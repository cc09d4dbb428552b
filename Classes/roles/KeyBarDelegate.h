#pragma once
// What the key bars (keyboard toolbar, function keys, number pad) ask of the screen that
// owns them: send a key and float its name, mirror the shift state, switch surfaces. The
// hub implements it; bars hold it weakly and call on the main thread.

#include <string>

namespace trevlin {

class KeyBarDelegate {
public:
    virtual ~KeyBarDelegate() = default;

    // Sends, then shows `name` as the floating message (as the handler's status text).
    virtual void sendKeyWithName(const std::string& key, const std::string& name) = 0;
    // Sends, then animates `name`.
    virtual void extraKeyDown(const std::string& key, const std::string& name) = 0;
    virtual void sendKeyWithoutShift(const std::string& key) = 0;
    virtual void sendKeyWithModifier(const std::string& key, const std::string& modifier) = 0;
    virtual void hotKeyDown(const std::string& key, const std::string& name) = 0;
    virtual void shiftKeyChangedState(bool on) = 0;
    virtual void modifierKeyChangedState(const std::string& key, bool on) = 0;
};

} // namespace trevlin
