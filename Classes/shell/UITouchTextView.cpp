/*
 * Decides for each touch whether the note or the delegate gets it. touchesBegan() keeps the touch
 * and schedules the hold check; once that sets mouseIsHeldDown_, moves and ends go to the delegate
 * instead of the text view. touchesEnded() schedules the release check, which ends the hold, and a
 * new touch cancels whichever check is pending.
 */
#include "Classes/shell/UITouchTextView.h"

#include "platform/values/Log.h"
#include "platform/dispatch/RunLoop.h"

namespace trevlin {

namespace {
constexpr const char* kHeldCheck = "touchesHeld";
constexpr const char* kReleasedCheck = "touchesReleased";
} // namespace

UITouchTextView::UITouchTextView(pf::Rect frame) : TextView(frame) { setEditable(false); }

void UITouchTextView::setMainText(std::string text) {
    // A hold check left pending from the old text could otherwise dim the new one.
    cancelEvents();
    mouseIsHeldDown_ = false;
    // Has to read the text before the next line moves it away.
    setMyAlpha(text.empty() ? 0 : 1);
    setText(std::move(text));
}

void UITouchTextView::cancelEvents() {
    // Delayed calls are keyed by the Responder the weak target points at.
    pf::RunLoop::main().cancelPerforms(static_cast<const pf::Responder*>(this));
}

void UITouchTextView::schedule(pf::TimeInterval delay, const char* name, void (UITouchTextView::*check)()) {
    // The weak pointer serves as the key for cancelEvents() and as the guard in the callback, so a
    // pending check doesn't keep the view alive.
    const std::weak_ptr<pf::Responder> weak = weak_from_this();
    pf::RunLoop::main().performAfter(delay, weak, name, [weak, check] {
        if (auto self = weak.lock()) (static_cast<UITouchTextView&>(*self).*check)();
    });
}

void UITouchTextView::fadeTo(double alpha) {
    pf::View::animate(kFadeDuration, [this, alpha] { setMyAlpha(alpha); });
}

void UITouchTextView::setMyAlpha(double alpha) {
    pf::logf(pf::LogLevel::Debug, "note alpha %g", alpha);
    setAlpha(alpha);
}

void UITouchTextView::touchesHeld() {
    if (!mouseIsDown_) return;
    mouseIsHeldDown_ = true;
    fadeTo(kHeldAlpha);
    // The delegate has not seen this touch yet, so it needs the began before the moves and the end
    // that follow.
    if (auto delegate = touchDelegate(); delegate && lastEvent_) delegate->touchesBegan(lastTouches_, *lastEvent_);
}

void UITouchTextView::touchesReleased() {
    if (mouseIsDown_) return;
    if (!text().empty()) fadeTo(1);
    mouseIsHeldDown_ = false;
}

bool UITouchTextView::gestureRecognizerShouldBegin(pf::GestureRecognizer& recognizer) {
    return !mouseIsHeldDown_ && TextView::gestureRecognizerShouldBegin(recognizer);
}

void UITouchTextView::touchesBegan(const pf::TouchSet& touches, const pf::Event& event) {
    mouseIsDown_ = true;
    mouseDidMove_ = false;
    lastTouches_ = touches;
    lastEvent_ = event;
    // This also drops a pending release check: a finger put down again within 1.3 seconds of the
    // last lift finds the hold still on and reaches the delegate at once, without another second's
    // wait.
    cancelEvents();
    if (mouseIsHeldDown_) {
        if (auto delegate = touchDelegate()) delegate->touchesBegan(touches, event);
        return;
    }
    schedule(kHoldDelay, kHeldCheck, &UITouchTextView::touchesHeld);
    TextView::touchesBegan(touches, event);
}

void UITouchTextView::touchesMoved(const pf::TouchSet& touches, const pf::Event& event) {
    mouseDidMove_ = true;
    if (mouseIsHeldDown_) {
        if (auto delegate = touchDelegate()) delegate->touchesMoved(touches, event);
        return;
    }
    TextView::touchesMoved(touches, event);
}

void UITouchTextView::touchesEnded(const pf::TouchSet& touches, const pf::Event& event) {
    cancelEvents();
    const auto delegate = touchDelegate();
    if (mouseIsHeldDown_) {
        if (delegate) delegate->touchesEnded(touches, event);
    } else if (delegate && lastEvent_ && !mouseDidMove_ &&
               event.timestamp() - lastEvent_->timestamp() < kTapDuration) {
        // Began and ended are sent together, now that the touch is known to be a tap. Down at 5.00
        // and up at 5.06 lasts 0.06 and counts; up at 5.15 doesn't.
        delegate->touchesBegan(lastTouches_, *lastEvent_);
        delegate->touchesEnded(touches, event);
    }
    mouseIsDown_ = false;
    // mouseIsHeldDown_ stays set until this check runs, so the text view gets no end below for a
    // touch the delegate was handling.
    schedule(kReleaseDelay, kReleasedCheck, &UITouchTextView::touchesReleased);
    if (!mouseIsHeldDown_) TextView::touchesEnded(touches, event);
}

} // namespace trevlin
