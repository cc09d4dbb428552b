#pragma once
// The hub's view of typing through the hidden text field: the surface delegates the field
// the hub owns and sends what is typed. The hub only forwards the module holder's return
// key to it. Main thread only.

namespace trevlin {

class TypingSurface {
public:
    virtual ~TypingSurface() = default;

    virtual void enterKeyboardReturn() = 0;
};

} // namespace trevlin
