/*
 * Passes each batch of touches on to a delegate, after noting the begin times at touch-down. Table
 * and delegate are held weakly, so once either is gone its step is skipped.
 */
#include "quill/QuillTouchGestureRecognizer.h"

namespace quill {

QuillTouchGestureRecognizer::QuillTouchGestureRecognizer(std::weak_ptr<QuillTouchBeganTimeStamps> touchBeganTimeStamps)
    : touchBeganTimeStamps_(std::move(touchBeganTimeStamps)) {
    // Both off, so that the view goes on getting its touches, and their ends without delay.
    setCancelsTouchesInView(false);
    setDelaysTouchesEnded(false);
}

void QuillTouchGestureRecognizer::touchesBegan(const pf::TouchSet& touches, const pf::Event&) {
    // Recorded before the delegate hears of the batch, so that it can already look up when these
    // touches began.
    if (auto table = touchBeganTimeStamps_.lock()) {
        for (const auto& touch : touches) table->record(touch);
    }
    if (auto delegate = touchDelegate_.lock()) delegate->touchGestureRecognizerDidDetectTouchesBeganWithPressure(*this, touches);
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
