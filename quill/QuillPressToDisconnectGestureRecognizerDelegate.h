#pragma once
// Told when the pen was pressed firmly, touching nothing, for long enough: the writer asks to
// let the pen go. The facade is the one implementation. Main thread only.

#include "platform/ui/GestureRecognizer.h"

namespace quill {

class QuillPressToDisconnectGestureRecognizerDelegate {
public:
    virtual ~QuillPressToDisconnectGestureRecognizerDelegate() = default;
    virtual void gestureRecognizerDidDetectPressToDisconnect(pf::GestureRecognizer& recognizer) = 0;
};

}  // namespace quill
