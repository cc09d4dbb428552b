#pragma once
// One finger on the screen (Touch) and one delivery of touches or motion (Event).
//
// A Touch keeps its identity from touch-down to lift: compare the shared_ptr (or its
// address) to follow a finger. Input drivers create touches and update them; the window
// that receives the first event of a touch hit-tests it once, and the touch stays with
// that view (and with the gesture recognizers of the view and its ancestors) until it
// ends, wherever it moves. Positions are kept in window coordinates and converted on
// request. A Touch holds its view and window weakly. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/values/Geometry.h"
#include "platform/ui/Responder.h"

namespace pf {

class GestureRecognizer;
class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class Touch final {
public:
    // A new touch in `window` at `location` (window coordinates) in phase Began.
    Touch(const std::shared_ptr<Window>& window, Point location, TimeInterval timestamp, int tapCount = 1);

    // Unique in the process and never reused: lets a table follow a touch without holding it.
    std::uint64_t identifier() const { return identifier_; }
    TouchPhase phase() const { return phase_; }
    // Uptime (Clock) of the touch's last change.
    TimeInterval timestamp() const { return timestamp_; }
    int tapCount() const { return tapCount_; }
    // Location in `view`'s coordinates; window coordinates when `view` is null or not in
    // the touch's window.
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    Point locationInView(const std::shared_ptr<View>& view) const { return locationInView(view.get()); }
    Point previousLocationInView(const std::shared_ptr<View>& view) const {
        return previousLocationInView(view.get());
    }
    // 0 on screens without force sensing, where maximumPossibleForce() is 0 as well.
    double force() const { return force_; }
    double maximumPossibleForce() const { return maximumPossibleForce_; }
    // Radius of the contact in points.
    double majorRadius() const { return majorRadius_; }

    // The view hit at touch-down (null when nothing was hit), and the window.
    std::shared_ptr<View> view() const { return view_.lock(); }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    // The recognizers that receive this touch (fixed at touch-down).
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers() const;

    // For input drivers: the next state of the finger. previousLocation becomes the
    // current location when the location changes.
    void update(TouchPhase phase, Point location, TimeInterval timestamp);
    void setForce(double force, double maximumPossibleForce);
    void setMajorRadius(double radius) { majorRadius_ = radius; }

private:
    friend class TouchRouter;

    void setWindow(const std::shared_ptr<Window>& window);
    Point toView(Point windowPoint, const View* view) const;

    const std::uint64_t identifier_;
    TouchPhase phase_ = TouchPhase::Began;
    Point location_;
    Point previousLocation_;
    TimeInterval timestamp_;
    int tapCount_;
    double force_ = 0;
    double maximumPossibleForce_ = 0;
    double majorRadius_ = 20;
    std::weak_ptr<Window> window_;
    const Window* windowAddress_ = nullptr;  // window_'s, while it has not expired
    std::weak_ptr<View> view_;

    // Routing state kept by TouchRouter.
    struct Binding {
        std::weak_ptr<GestureRecognizer> recognizer;
        std::uint64_t generation;  // the recognizer's gesture this touch belongs to
        // The same recognizer, to look at while `recognizer` has not expired without taking a
        // reference.
        const GestureRecognizer* address;
        // The recognizer is gone or has ended this gesture (an end lasts until its reset, which
        // starts another): every move passes over it without looking at it again.
        bool finished = false;
    };
    std::vector<Binding> recognizers_;
    bool viewAccepts_ = true;      // false for extra touches on a single-touch view
    bool viewBegan_ = false;       // the view has seen touchesBegan
    bool viewDone_ = false;        // the view has seen touchesEnded or touchesCancelled
    bool cancelledForView_ = false;
    // Cancelled everywhere when the app stopped being active: the finger's later phases, up to
    // its lift, go nowhere.
    bool cancelledForGood_ = false;
    bool heldBegan_ = false;
    bool heldEnded_ = false;
};

enum class EventType { Touches, Motion };
enum class MotionPhase { Began, Ended, Cancelled };

class Event final {
public:
    Event(EventType type, EventSubtype subtype, TimeInterval timestamp, TouchSet allTouches = {},
          MotionPhase motionPhase = MotionPhase::Began);

    EventType type() const { return type_; }
    EventSubtype subtype() const { return subtype_; }
    // For motion events: whether the motion began, ended or was cancelled.
    MotionPhase motionPhase() const { return motionPhase_; }
    TimeInterval timestamp() const { return timestamp_; }
    // Every touch down in the window, changed in this event or not.
    const TouchSet& allTouches() const { return allTouches_; }
    TouchSet touchesForView(const View* view) const;
    TouchSet touchesForGestureRecognizer(const GestureRecognizer* recognizer) const;
    // The window of the touches, or null for motion events.
    std::shared_ptr<Window> window() const;

private:
    EventType type_;
    EventSubtype subtype_;
    TimeInterval timestamp_;
    TouchSet allTouches_;
    MotionPhase motionPhase_;
};

} // namespace pf
