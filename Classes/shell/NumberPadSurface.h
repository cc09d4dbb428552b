#pragma once
// The hub's view of the number pad: presented modally, with the toolbar as its input
// accessory, the toolbar's shift state and the server's OS. Main thread only.

#include <memory>

#include "Classes/roles/ModalSurface.h"

namespace pf {
class View;
}

namespace trevlin {

class NumberPadSurface : public ModalSurface {
public:
    virtual void setInputAccessory(std::shared_ptr<pf::View> toolbar) = 0;
    virtual void setShiftOn(bool on) = 0;
    virtual void setKeyboardOS(int os) = 0;
};

} // namespace trevlin
