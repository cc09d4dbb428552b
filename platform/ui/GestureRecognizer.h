#pragma once
// The base of every gesture recognizer: it watches the touches of its view (and of the
// view's subviews) before the views get them, decides through its state machine whether
// its gesture happened, and calls its targets on each state change.
//
// States: Possible → Began → Changed* → Ended | Cancelled for continuous gestures;
// Possible → Recognized (= Ended) | Failed for discrete ones. Targets are called on Began,
// Changed, Ended/Recognized and Cancelled, never on Failed. When the recognizer ends, fails
// or is cancelled and none of its touches is still down, reset() runs and the state goes
// back to Possible.
//
// Arbitration (TouchRouter): a recognizer that leaves Possible first asks its delegate's
// gestureRecognizerShouldBegin; it fails if a recognizer already under way may prevent it
// (canPreventGestureRecognizer / canBePreventedByGestureRecognizer) and the two may not work
// simultaneously (either delegate's gestureRecognizerShouldRecognizeSimultaneously...); it
// waits while a recognizer it must see fail (requireGestureRecognizerToFail, or the
// shouldRequireFailureOf... hooks) is still possible, and fails if that one succeeds. On
// success it makes the others that it may prevent fail (or cancels them), and, with
// cancelsTouchesInView, cancels its touches in the views (touchesCancelled).
// delaysTouchesBegan holds the views' touchesBegan back while the recognizer is possible;
// delaysTouchesEnded (the default) does so for touchesEnded.
//
// Subclassing (the pen SDKs do): override the touches* hooks (called with the touches of
// this recognizer only; during touchesEnded/Cancelled touches() still holds the ending
// ones), call setState() to move, and override reset() to clear your own state. Base hooks
// do nothing, so calling them is optional. ignoreTouch() drops a touch for good.
//
// The view owns its recognizers; view() and the delegate are weak. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Geometry.h"
#include "platform/ui/Responder.h"

namespace pf {

class Event;
class GestureRecognizer;
class Touch;
class View;

enum class GestureRecognizerState { Possible, Began, Changed, Ended, Cancelled, Failed, Recognized = Ended };

class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer&,
                                                                                     GestureRecognizer&) {
        return false;
    }
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using State = GestureRecognizerState;
    using Action = std::function<void(GestureRecognizer&)>;

    GestureRecognizer();
    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    // Target-action: the target is held weakly and skipped once gone. `method` may take any
    // recognizer class; it is called only when the sender is of that class.
    template <class T, class R>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(R&)) {
        std::weak_ptr<T> weak = target;
        addAction(
            [weak, method](GestureRecognizer& sender) {
                auto alive = weak.lock();
                auto* typed = dynamic_cast<R*>(&sender);
                if (alive && typed) ((*alive).*method)(*typed);
            },
            target.get());
    }
    // `owner` identifies the action for removeTarget (may be null).
    void addAction(Action action, const void* owner = nullptr);
    // Removes the actions of `owner`; every action when `owner` is null.
    void removeTarget(const void* owner);

    State state() const { return state_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) { delegate_ = std::move(delegate); }

    // A disabled recognizer gets no touches; disabling one under way cancels it (or makes
    // it fail when still possible).
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool value) { cancelsTouchesInView_ = value; }
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool value) { delaysTouchesBegan_ = value; }
    bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
    void setDelaysTouchesEnded(bool value) { delaysTouchesEnded_ = value; }

    // This recognizer recognizes only once `other` has failed.
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);
    std::vector<std::shared_ptr<GestureRecognizer>> failureRequirements() const;

    // The centroid of the touches down (window coordinates when `view` is null).
    virtual Point locationInView(const View* view) const;
    Point locationInView(const std::shared_ptr<View>& view) const { return locationInView(view.get()); }
    virtual std::size_t numberOfTouches() const;
    // Not ended or cancelled.
    static bool isDown(const Touch& touch);
    // Touch `index` in order of arrival, among those down.
    virtual Point locationOfTouch(std::size_t index, const View* view) const;
    // Every touch this recognizer follows (including, inside touchesEnded/Cancelled, those
    // ending now).
    const TouchSet& touches() const { return touches_; }

    // --- Subclass hooks
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);
    // Stops delivering `touch` to this recognizer.
    void ignoreTouch(const std::shared_ptr<Touch>& touch, const Event& event);

    virtual bool canPreventGestureRecognizer(const GestureRecognizer&) const { return true; }
    virtual bool canBePreventedByGestureRecognizer(const GestureRecognizer&) const { return true; }
    virtual bool shouldRequireFailureOfGestureRecognizer(const GestureRecognizer&) const { return false; }
    virtual bool shouldBeRequiredToFailByGestureRecognizer(const GestureRecognizer&) const { return false; }

protected:
    // Asks for a state change; the router may defer it (waiting for a failure requirement)
    // or turn it into Failed (delegate refusal, prevented by another recognizer).
    void setState(State state);
    // Clears the subclass's per-gesture state; called before the state returns to Possible.
    virtual void reset();

    // Touches still down (not ended or cancelled), in arrival order, counted and indexed
    // in place: recognizers ask on every move, so nothing is copied.
    std::size_t activeTouchCount() const;
    // The `index`th touch still down; null past the last.
    const Touch* activeTouch(std::size_t index) const;
    // Their centroid in window coordinates; {} when none.
    Point activeCentroid() const;
    // Converts a window-coordinate displacement into `view`'s coordinates.
    static Point vectorInView(Point windowVector, const View* view);

private:
    friend class TouchRouter;
    friend class View;

    void sendActions();

    struct Target {
        Action action;
        const void* owner;
    };
    // Replaced, never changed in place: actions run over the list they started with even
    // when one of them adds or removes a target, and running them copies nothing.
    std::shared_ptr<const std::vector<Target>> targets_ = std::make_shared<const std::vector<Target>>();
    std::weak_ptr<View> view_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
    TouchSet touches_;
    State state_ = State::Possible;
    std::optional<State> pendingState_;  // held back by a failure requirement
    std::uint64_t generation_ = 0;        // counts resets: tells one gesture from the next
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    bool delaysTouchesEnded_ = true;
};

} // namespace pf
