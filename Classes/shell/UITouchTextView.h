#pragma once
// The read-only note shown over the trackpad. A quick tap on it, or anything done with a
// finger that has rested on it for a second, goes through to the touch delegate (the
// trackpad); other touches stay with the text view, which scrolls the note. While a finger
// is held the note fades to kHeldAlpha; it comes back kReleaseDelay after the last finger
// lifts.
//
// The delegate is not owned (weak). The view keeps the last began touches and event to
// replay them to the delegate. Pending hold and release checks run on the main run loop and
// are dropped when the view goes. Never editable, never first responder. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Touch.h"

namespace trevlin {

class UITouchTextView final : public pf::TextView {
public:
    static constexpr pf::TimeInterval kHoldDelay = 1.0;
    static constexpr pf::TimeInterval kReleaseDelay = 1.3;
    // A touch shorter than this that did not move is a tap for the delegate.
    static constexpr pf::TimeInterval kTapDuration = 0.1;
    static constexpr pf::TimeInterval kFadeDuration = 0.3;
    static constexpr double kHeldAlpha = 0.2;

    explicit UITouchTextView(pf::Rect frame = {});

    std::shared_ptr<pf::Responder> touchDelegate() const { return touchDelegate_.lock(); }
    void setTouchDelegate(std::weak_ptr<pf::Responder> delegate) { touchDelegate_ = std::move(delegate); }
    bool mouseIsDown() const { return mouseIsDown_; }
    bool mouseIsHeldDown() const { return mouseIsHeldDown_; }
    bool mouseDidMove() const { return mouseDidMove_; }

    // Drops any hold, shows the note at full alpha (hidden at alpha 0 for an empty text)
    // and sets the text.
    void setMainText(std::string text);
    // Drops the pending hold and release checks.
    void cancelEvents();
    // The hold check: with the finger still down, dims the note and replays the kept began
    // touches to the delegate, which from then on gets the moves and ends.
    void touchesHeld();
    // The release check: with no finger down, brings back a note that has text and ends
    // the hold.
    void touchesReleased();
    // Sets the alpha and logs it.
    void setMyAlpha(double alpha);

    bool canBecomeFirstResponder() const override { return false; }
    // A held finger belongs to the delegate: no recognizer (the note's own scrolling
    // included) may take it over and cancel its touches.
    bool gestureRecognizerShouldBegin(pf::GestureRecognizer& recognizer) override;
    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;

private:
    void schedule(pf::TimeInterval delay, const char* name, void (UITouchTextView::*check)());
    void fadeTo(double alpha);

    std::weak_ptr<pf::Responder> touchDelegate_;
    bool mouseIsDown_ = false;
    bool mouseIsHeldDown_ = false;
    bool mouseDidMove_ = false;
    pf::TouchSet lastTouches_;
    std::optional<pf::Event> lastEvent_;
};

} // namespace trevlin
