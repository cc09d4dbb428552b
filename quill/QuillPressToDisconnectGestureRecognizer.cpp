/*
 * Arms a one-shot timer when the reported pressure jumps from light to firm with no touch down,
 * and tells the delegate once that timer runs out. Pressure reports and touch events steer it
 * together: a touch that begins, ends or is cancelled stops the timer, as does pressure falling
 * back to light. The set of touch identifiers and the last pressure reported are the state both
 * paths share.
 */
#include "quill/QuillPressToDisconnectGestureRecognizer.h"

#include "platform/ui/Touch.h"

namespace quill {

QuillPressToDisconnectGestureRecognizer::QuillPressToDisconnectGestureRecognizer() {
    setCancelsTouchesInView(false);
    setDelaysTouchesBegan(false);
    setDelaysTouchesEnded(false);
}

QuillPressToDisconnectGestureRecognizer::~QuillPressToDisconnectGestureRecognizer() { stopTimer(); }

void QuillPressToDisconnectGestureRecognizer::touchesBegan(const pf::TouchSet& touches, const pf::Event&) {
    for (const auto& touch : touches) touchesOnScreen_.insert(touch->identifier());
    stopTimer();
}

void QuillPressToDisconnectGestureRecognizer::forget(const pf::TouchSet& touches) {
    for (const auto& touch : touches) touchesOnScreen_.erase(touch->identifier());
    stopTimer();
}

void QuillPressToDisconnectGestureRecognizer::touchesEnded(const pf::TouchSet& touches, const pf::Event&) {
    forget(touches);
}

void QuillPressToDisconnectGestureRecognizer::touchesCancelled(const pf::TouchSet& touches, const pf::Event&) {
    forget(touches);
}

void QuillPressToDisconnectGestureRecognizer::reset() {
    touchesOnScreen_.clear();
    stopTimer();
}

void QuillPressToDisconnectGestureRecognizer::reportPressure(std::uint32_t pressure) {
    // The jump must happen between two successive reports: 40 then 160 arms the timer, 40, 120,
    // 160 does not. Once armed, a report of 120 neither stops nor restarts it.
    if (pressure >= kFirmPressure && previousPressureUpdate_ <= kLightPressure && touchesOnScreen_.empty()) {
        if (!isTiming()) {
            // The weak pointer keeps a pending timer from prolonging the recognizer's life.
            pressureDisconnectTimer_ = pf::Timer::scheduled(
                minimumTimeToPressUntilDisconnection_, false,
                [weak = std::weak_ptr<pf::GestureRecognizer>(shared_from_this())](pf::Timer& timer) {
                    if (auto alive = std::static_pointer_cast<QuillPressToDisconnectGestureRecognizer>(weak.lock())) {
                        alive->pressureDisconnect(timer);
                    }
                },
                {}, pf::RunLoop::main());
        }
    } else if (pressure <= kLightPressure || !touchesOnScreen_.empty()) {
        stopTimer();
    }
    // Recorded on each report, so a press that a touch interrupted must first drop to light before
    // it can arm again.
    previousPressureUpdate_ = pressure;
}

void QuillPressToDisconnectGestureRecognizer::stopTimer() {
    if (pressureDisconnectTimer_) pressureDisconnectTimer_->invalidate();
    pressureDisconnectTimer_.reset();
}

void QuillPressToDisconnectGestureRecognizer::pressureDisconnect(pf::Timer&) {
    if (!touchesOnScreen_.empty()) return;
    if (auto delegate = disconnectDelegate_.lock()) delegate->gestureRecognizerDidDetectPressToDisconnect(*this);
}

}  // namespace quill
