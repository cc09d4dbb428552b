#pragma once
// Delivers touch events inside a window and arbitrates between gesture recognizers; owned
// by the Application, used by Window::sendEvent and GestureRecognizer::setState.
//
// Per event: new touches are hit-tested and bound to their view and to the enabled
// recognizers of that view and its ancestors (deepest first) whose delegate accepts them
// (a recognizer begins only when its delegate and the views its touches landed on agree);
// every recognizer then gets its share of the changed touches; then the views get theirs,
// grouped per view, unless a recognizer cancelled them or holds them back (delaysTouches*).
// Held touches are delivered (or cancelled) as soon as the recognizers holding them fail
// (or succeed). A view that is not multipleTouchEnabled gets only its first touch. When the
// app resigns active, every touch down is cancelled, its later events are dropped, and no
// gesture goes on.
// Main thread only.

#include <memory>
#include <vector>

#include "platform/ui/GestureRecognizer.h"
#include "platform/values/ScratchPool.h"
#include "platform/ui/Touch.h"

namespace pf {

class Window;

class TouchRouter final {
public:
    void route(Window& window, const Event& event);

    // From GestureRecognizer::setState.
    void requestState(GestureRecognizer& recognizer, GestureRecognizerState state);
    // The recognizer was disabled or removed from its view: cancel or fail it and let go.
    void abandon(GestureRecognizer& recognizer);
    // Drops `touch` from `recognizer` (ignoreTouch).
    void ignore(GestureRecognizer& recognizer, const std::shared_ptr<Touch>& touch);
    // The app stops being active: every touch down is cancelled once, for its recognizers
    // and for its view, as is a lifted touch whose end the view still waits for; events that
    // still name such a touch pass over it until it lifts. Every gesture left with no touch
    // (under way, between its taps, held back for another's failure) is cancelled or fails.
    void cancelAll();

private:
    using Recognizers = std::vector<std::shared_ptr<GestureRecognizer>>;

    void routeMove(const TouchSet& moved, const Event& event);
    void routeChanges(Window& window, const Event& event);
    void deliverChanges(const TouchSet& changed, const Event& event);
    void failWaitersOf(const TouchSet& changed);
    void bind(Window& window, const std::shared_ptr<Touch>& touch, const Event& event);
    void deliverToRecognizers(const TouchSet& changed, const Event& event);
    void deliverToViews(const TouchSet& changed, const Event& event);
    void apply(GestureRecognizer& recognizer, GestureRecognizerState state);
    bool blockedByActive(GestureRecognizer& recognizer);
    static bool touchedViewsAllow(GestureRecognizer& recognizer);
    bool waitsForFailure(GestureRecognizer& recognizer, bool* dependencySucceeded);
    void preventOthers(GestureRecognizer& winner);
    void cancelViewTouches(GestureRecognizer& recognizer);
    void resolveWaiters();
    void resetIfDone(GestureRecognizer& recognizer);
    void flushHeld();
    bool holds(const Touch& touch, bool forEnd) const;
    // Whether the touch's view still gets its phases: alive, taking it, neither cancelled nor done.
    static bool viewTakes(const Touch& touch);
    Recognizers arena() const;
    static bool simultaneous(GestureRecognizer& a, GestureRecognizer& b);
    void sendToViews(const TouchSet& touches, TouchPhase phase, const Event& event);
    Event syntheticEvent() const;

    std::vector<std::weak_ptr<GestureRecognizer>> arena_;  // recognizers in a gesture
    TouchSet live_;                                       // touches down
    TouchSet held_;                                       // touches with held view delivery
    std::weak_ptr<Window> lastWindow_;
    ScratchPool<std::shared_ptr<Touch>> touchScratch_;
    ScratchPool<std::shared_ptr<GestureRecognizer>> recognizerScratch_;
    ScratchPool<std::shared_ptr<View>> viewScratch_;
};

} // namespace pf
