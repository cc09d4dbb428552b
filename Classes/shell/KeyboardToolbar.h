#pragma once
// The hub's view of the keyboard toolbar: the 40-point bar above every keyboard surface with
// the modifier keys and the surface selector. The hub places its view, reads its modifiers
// for pointer records and tells it the server's OS. The toolbar reports selector changes with
// KeyboardToolbarHost::keyboardChanged(). Main thread only.

#include <memory>
#include <string>

#include "Classes/roles/KeyBarDelegate.h"
#include "Classes/roles/ModuleHolder.h"
#include "Classes/shell/KeyboardSurface.h"

namespace pf {
class View;
}

namespace trevlin {

class KeyboardToolbarHost : public KeyBarDelegate {
public:
    // The selector moved: alpha, number, function or remote.
    virtual void keyboardChanged(KeyboardSurface selection) = 0;
    // The tablet button.
    virtual void setTabletVisible() = 0;
    virtual void animateMessage(const std::string& text) = 0;
};

class KeyboardToolbar {
public:
    virtual ~KeyboardToolbar() = default;

    virtual std::shared_ptr<pf::View> view() = 0;
    // The held modifiers as the handler's records carry them; empty when none.
    virtual std::string getModifierString() const = 0;
    virtual std::string getModifierStringIncludeShift(bool includeShift) const = 0;
    virtual bool isShiftOn() const = 0;
    // CTRL, OPT or ALT held (shift does not count).
    virtual bool isModifierDown() const = 0;
    // 0 Mac, 1 Windows: the modifier keys' labels.
    virtual void setKeyboardOS(int os) = 0;
    virtual void selectRemoteButton() = 0;
    // Landscape: wider keys, no number-pad choice (the pad is portrait only).
    virtual void setViewHorizontal(bool horizontal) = 0;
    // Releases latched modifiers and shift.
    virtual void resetButtons() = 0;
    // Releases CTRL, OPT and ALT; shift stays.
    virtual void resetModifierButtons() = 0;
    // The module buttons' receiver (the remote panel), held weakly.
    virtual void setRemoteDelegate(std::weak_ptr<ModuleHolder> holder) = 0;
};

} // namespace trevlin
