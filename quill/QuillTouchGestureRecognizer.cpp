#include "quill/QuillTouchGestureRecognizer.h"

namespace quill {

QuillTouchGestureRecognizer::QuillTouchGestureRecognizer() {
    setCancelsTouchesInView(false);
    setDelaysTouchesEnded(false);
}

void QuillTouchGestureRecognizer::touchesBegan(const pf::TouchSet& touches, const pf::Event&) {
    auto delegate = touchDelegate_.lock();
    if (!delegate) return;
    for (const auto& touch : touches) delegate->touchBeganTimeStamps().record(touch);
    delegate->touchGestureRecognizerDidDetectTouchesBeganWithPressure(*this, touches);
}

void QuillTouchGestureRecognizer::touchesMoved(const pf::TouchSet& touches, const pf::Event&) {
    if (auto delegate = touchDelegate_.lock()) delegate->touchGestureRecognizerDidDetectTouchesMovedWithPressure(*this, touches);
}

void QuillTouchGestureRecognizer::touchesEnded(const pf::TouchSet& touches, const pf::Event&) {
    if (auto delegate = touchDelegate_.lock()) delegate->touchGestureRecognizerDidDetectTouchesEndedWithPressure(*this, touches);
}

void QuillTouchGestureRecognizer::touchesCancelled(const pf::TouchSet& touches, const pf::Event&) {
    if (auto delegate = touchDelegate_.lock()) {
        delegate->touchGestureRecognizerDidDetectTouchesCancelledWithPressure(*this, touches);
    }
}

}  // namespace quill
