#pragma once
// What the recognizer on a registered view reports: every batch of its touches, as it arrives.
// The facade is the one implementation. Main thread only.

#include "platform/ui/GestureRecognizer.h"

namespace quill {

class QuillTouchGestureRecognizerDelegate {
public:
    virtual ~QuillTouchGestureRecognizerDelegate() = default;
    virtual void touchGestureRecognizerDidDetectTouchesBeganWithPressure(pf::GestureRecognizer& recognizer,
                                                                          const pf::TouchSet& touches) = 0;
    virtual void touchGestureRecognizerDidDetectTouchesMovedWithPressure(pf::GestureRecognizer& recognizer,
                                                                          const pf::TouchSet& touches) = 0;
    virtual void touchGestureRecognizerDidDetectTouchesCancelledWithPressure(pf::GestureRecognizer& recognizer,
                                                                              const pf::TouchSet& touches) = 0;
    virtual void touchGestureRecognizerDidDetectTouchesEndedWithPressure(pf::GestureRecognizer& recognizer,
                                                                          const pf::TouchSet& touches) = 0;
};

}  // namespace quill
