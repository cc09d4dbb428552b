/*
 * Carries touch events to gesture recognizers first and to views second, and arbitrates between
 * the recognizers. A new touch is bound once to its hit view and to recognizers up the superview
 * chain; later phases follow those bindings. Recognizers ask for state changes through
 * requestState, which may refuse them, park them in pendingState_ or pass them to apply, and apply
 * fails rivals, cancels view touches and wakes waiters. live_ has the touches that are down, held_
 * those with a phase kept back from their view, arena_ the recognizers in a gesture. Handlers and
 * delegates can call back in, so loops that reach them walk copies and flags change before calls.
 */
#include "platform/ui/TouchRouter.h"

#include <algorithm>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace pf {

namespace {

using State = GestureRecognizerState;

// Possible is neither active nor terminal, so a recognizer that waits for another's failure, whose
// state_ is still Possible, fails both tests.
bool isActive(State s) { return s == State::Began || s == State::Changed; }
bool isTerminal(State s) { return s == State::Ended || s == State::Failed || s == State::Cancelled; }

// `value` must not refer to an element of `items`: remove shifts elements while it is still
// comparing with it. Callers that loop over a list they erase from walk a copy.
template <class T>
void eraseValue(std::vector<T>& items, const T& value) {
    items.erase(std::remove(items.begin(), items.end(), value), items.end());
}

// The phases touches are delivered in, in this order within an event.
constexpr TouchPhase kDeliveredPhases[] = {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended,
                                           TouchPhase::Cancelled};

// One bit per phase, by enum position: a finger moved (2) and another lifted (8) give phasesOf 10,
// which lets the delivery loops skip the phases that do not occur.
constexpr unsigned phaseBit(TouchPhase phase) { return 1u << static_cast<unsigned>(phase); }

unsigned phasesOf(const TouchSet& touches) {
    unsigned phases = 0;
    for (const auto& touch : touches) phases |= phaseBit(touch->phase());
    return phases;
}

bool contains(const TouchSet& touches, const std::shared_ptr<Touch>& touch) {
    return std::find(touches.begin(), touches.end(), touch) != touches.end();
}

void sendToView(View& view, const TouchSet& touches, TouchPhase phase, const Event& event) {
    switch (phase) {
    case TouchPhase::Began: view.touchesBegan(touches, event); break;
    case TouchPhase::Moved: view.touchesMoved(touches, event); break;
    case TouchPhase::Ended: view.touchesEnded(touches, event); break;
    default: view.touchesCancelled(touches, event); break;
    }
}

// The touches of `changed` in `phase` that `r` follows: `changed` itself when that is all of
// them (a single finger, every move), else gathered into `scratch`.
const TouchSet& touchesOf(const GestureRecognizer& r, const TouchSet& changed, TouchPhase phase,
                          TouchSet& scratch) {
    // `scratch` must come in empty, since it also serves as the empty answer when the lone touch
    // does not match.
    if (changed.size() == 1) {
        const auto& touch = changed.front();
        return touch->phase() == phase && contains(r.touches(), touch) ? changed : scratch;
    }
    for (const auto& touch : changed) {
        if (touch->phase() == phase && contains(r.touches(), touch)) scratch.push_back(touch);
    }
    return scratch;
}

} // namespace

// Strong references in a separate list: callers run delegates and actions while walking it, and a
// reset on the way erases from arena_.
TouchRouter::Recognizers TouchRouter::arena() const {
    Recognizers out;
    for (const auto& weak : arena_) {
        if (auto r = weak.lock()) out.push_back(std::move(r));
    }
    return out;
}

// A yes from either delegate is enough; b's is asked only when a's has not agreed.
bool TouchRouter::simultaneous(GestureRecognizer& a, GestureRecognizer& b) {
    auto da = a.delegate();
    if (da && da->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(a, b)) return true;
    auto db = b.delegate();
    return db && db->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(b, a);
}

// For view deliveries that no input event caused directly: held phases let through and cancels
// that follow a recognition. It lists the touches live at this moment.
Event TouchRouter::syntheticEvent() const { return Event(EventType::Touches, EventSubtype::None, Clock::uptime(), live_); }

[[gnu::hot]] void TouchRouter::route(Window& window, const Event& event) {
    const TouchSet& all = event.allTouches();
    if (all.size() == 1 && all.front()->phase() == TouchPhase::Moved && !all.front()->cancelledForGood_) {
        routeMove(all, event);
    } else {
        routeChanges(window, event);
    }
}

// A lone finger moving, the pointer's path: nothing to bind, hold back or end, and the touch
// goes on as it is.
[[gnu::hot]] void TouchRouter::routeMove(const TouchSet& moved, const Event& event) {
    // Recognizers go first: one that begins on this move cancels the view's touch, and viewTakes
    // below then keeps the move from a view that has just been told of the cancel.
    deliverToRecognizers(moved, event);
    const Touch& touch = *moved.front();
    // While the view's touchesBegan is held back, moves are dropped, not queued. The touch has its
    // current location when the began finally goes out.
    if (viewTakes(touch) && touch.viewBegan_) {
        if (const auto view = touch.view()) sendToView(*view, moved, TouchPhase::Moved, event);
    }
    // A recognizer that began without cancelling the view's touches no longer holds them back, and
    // apply flushes only on terminal states.
    if (!held_.empty()) flushHeld();
}

// Out of route's body, which stays as small as the pointer's path.
[[gnu::noinline]] void TouchRouter::routeChanges(Window& window, const Event& event) {
    const TouchSet& all = event.allTouches();
    // Touches cancelled for good vanish from the event altogether, allTouches included. The rest
    // is routed anew, so a lone moving finger among them takes the short path; the recursion goes
    // one level deep, as no such touch is left.
    if (std::any_of(all.begin(), all.end(), [](const auto& t) { return t->cancelledForGood_; })) {
        TouchSet rest;
        for (const auto& touch : all) {
            if (!touch->cancelledForGood_) rest.push_back(touch);
        }
        if (!rest.empty()) route(window, Event(event.type(), event.subtype(), event.timestamp(), std::move(rest)));
        return;
    }
    auto lease = touchScratch_.take();
    const bool someStationary = std::any_of(all.begin(), all.end(),
                                            [](const auto& t) { return t->phase() == TouchPhase::Stationary; });
    if (someStationary) {
        for (const auto& touch : all) {
            if (touch->phase() != TouchPhase::Stationary) lease->push_back(touch);
        }
    }
    // Stationary touches are filtered out here, but handlers still find them in the event's
    // allTouches.
    const TouchSet& changed = someStationary ? *lease : all;
    for (const auto& touch : changed) {
        // All new touches are bound before any delivery. Each joins live_ only after its own bind,
        // so bind compares it with the others: of two fingers landing in one event on a
        // single-touch view, the first is accepted and the second is not.
        if (touch->phase() == TouchPhase::Began && !contains(live_, touch)) {
            bind(window, touch, event);
            live_.push_back(touch);
        }
    }
    deliverChanges(changed, event);
}

// Shared by routeChanges and cancelAll. The order matters: recognizers may cancel a view's touch
// before the view hears of it, and ended touches are unbound only after both deliveries, because
// touchesOf matches against the recognizer's touches_.
void TouchRouter::deliverChanges(const TouchSet& changed, const Event& event) {
    if (phasesOf(changed) & phaseBit(TouchPhase::Cancelled)) failWaitersOf(changed);
    deliverToRecognizers(changed, event);
    deliverToViews(changed, event);
    for (const auto& touch : changed) {
        if (touch->phase() != TouchPhase::Ended && touch->phase() != TouchPhase::Cancelled) continue;
        eraseValue(live_, touch);
        for (const auto& binding : touch->recognizers_) {
            auto r = binding.recognizer.lock();
            // A differing generation means the recognizer was reset since the touch was bound: its
            // touches_ now belong to another gesture.
            if (!r || r->generation_ != binding.generation) continue;
            eraseValue(r->touches_, touch);
            // The last finger's lift is what lets a recognizer that finished earlier start afresh.
            resetIfDone(*r);
        }
    }
    flushHeld();
}

// A recognizer held back by a failure requirement would succeed once the one it waits for
// fails on the cancel: a cancelled touch completes no gesture, so it fails first.
[[gnu::noinline]] void TouchRouter::failWaitersOf(const TouchSet& changed) {
    for (const auto& touch : changed) {
        if (touch->phase() != TouchPhase::Cancelled) continue;
        const auto bindings = touch->recognizers_;  // a failure's waiters run actions
        for (const auto& binding : bindings) {
            auto r = binding.recognizer.lock();
            if (!r || r->generation_ != binding.generation || !r->pendingState_) continue;
            // Cleared before apply, which walks the waiters itself: a value left here would make
            // this recognizer look like one still waiting and send it through apply again.
            r->pendingState_.reset();
            apply(*r, State::Failed);
        }
    }
}

// Fixes for the touch's whole life which view and recognizers get it. A touch that hits no view
// gets no recognizers either, and nothing is delivered for it later.
void TouchRouter::bind(Window& window, const std::shared_ptr<Touch>& touch, const Event& event) {
    touch->setWindow(window.sharedAs<Window>());
    auto view = window.hitTest(touch->location_, &event);
    touch->view_ = view;
    if (!view) return;
    if (!view->isMultipleTouchEnabled()) {
        for (const auto& other : live_) {
            // A refused touch does not block others, and one whose view delivery is done frees the
            // place. viewAccepts_ concerns the view alone: the recognizers below are still bound,
            // so a two-finger gesture works over a single-touch view.
            if (other->view() == view && !other->viewDone_ && other->viewAccepts_) touch->viewAccepts_ = false;
        }
    }
    // From the hit view outwards, so recognizers of the innermost view come first in the touch's
    // bindings.
    for (auto v = view; v; v = v->superview()) {
        for (const auto& r : v->gestureRecognizers()) {
            if (!r->isEnabled()) continue;
            if (auto d = r->delegate(); d && !d->gestureRecognizerShouldReceiveTouch(*r, *touch)) continue;
            // Both directions are recorded: the touch knows its recognizers with their generation,
            // and the recognizer counts the touch, which keeps it from resetting until the touch
            // is gone.
            touch->recognizers_.push_back({r, r->generation_, r.get()});
            r->touches_.push_back(touch);
            // A second finger on the same recognizer finds it here already, so the arena holds it
            // once.
            bool known = std::any_of(arena_.begin(), arena_.end(),
                                     [&](const auto& w) { return w.lock() == r; });
            if (!known) arena_.push_back(r);
        }
    }
}

// Works in two passes: first it gathers the recognizers still in play, then it calls them. No
// handler runs during the first, so the raw addresses and the binding lists stay valid there.
[[gnu::hot]] void TouchRouter::deliverToRecognizers(const TouchSet& changed, const Event& event) {
    auto recognizersLease = recognizerScratch_.take();
    Recognizers& recognizers = *recognizersLease;
    for (const auto& touch : changed) {
        for (auto& binding : touch->recognizers_) {
            if (binding.finished) continue;
            // expired() has to be tested first: only then may the address be read.
            if (binding.recognizer.expired() || binding.address->generation_ != binding.generation ||
                isTerminal(binding.address->state_)) {
                binding.finished = true;
                continue;
            }
            const GestureRecognizer& alive = *binding.address;
            // Not marked finished, unlike the cases above: a recognizer enabled again takes later
            // touches of the same gesture.
            if (!alive.enabled_) continue;
            // Held for the delivery: a recognizer's action may drop the others.
            auto r = binding.recognizer.lock();
            // Two fingers on one recognizer must lead to one call with both touches, not to two
            // calls.
            if (std::find(recognizers.begin(), recognizers.end(), r) == recognizers.end()) {
                recognizers.push_back(std::move(r));
            }
        }
    }
    const unsigned phases = phasesOf(changed);
    for (const auto& r : recognizers) {
        // Example: when one finger moves and another lifts in the same event, the recognizer gets
        // touchesMoved with the first, then touchesEnded with the second.
        for (TouchPhase phase : kDeliveredPhases) {
            if (!(phases & phaseBit(phase))) continue;
            // A recognizer may end, or be disabled, by the touches of an earlier phase.
            if (!r->enabled_ || isTerminal(r->state_)) break;
            auto subsetLease = touchScratch_.take();
            const TouchSet& subset = touchesOf(*r, changed, phase, *subsetLease);
            if (subset.empty()) continue;
            switch (phase) {
            case TouchPhase::Began: r->touchesBegan(subset, event); break;
            case TouchPhase::Moved: r->touchesMoved(subset, event); break;
            case TouchPhase::Ended: r->touchesEnded(subset, event); break;
            default: r->touchesCancelled(subset, event); break;
            }
        }
    }
}

// viewAccepts_ is false for a surplus finger, cancelledForView_ is set once a recognizer has
// claimed the touch, and viewDone_ after its end or cancel. viewBegan_ is left to the callers,
// since a began must pass here too.
bool TouchRouter::viewTakes(const Touch& t) {
    return !t.view_.expired() && t.viewAccepts_ && !t.cancelledForView_ && !t.viewDone_;
}

// Only a recognizer still Possible in the gesture the touch was bound to holds it back. The
// generation test matters after a failure and reset: the recognizer is Possible again, but must
// not delay touches of its former gesture.
bool TouchRouter::holds(const Touch& touch, bool forEnd) const {
    for (const auto& binding : touch.recognizers_) {
        auto r = binding.recognizer.lock();
        if (!r || r->generation_ != binding.generation || !r->enabled_) continue;
        if (r->state_ == State::Possible && (forEnd ? r->delaysTouchesEnded_ : r->delaysTouchesBegan_)) return true;
    }
    return false;
}

// Decides for each touch whether its view gets the phase now, later through flushHeld, or not at
// all. Flags are set while collecting, before any view is called.
void TouchRouter::deliverToViews(const TouchSet& changed, const Event& event) {
    const unsigned phases = phasesOf(changed);
    for (TouchPhase phase : kDeliveredPhases) {
        if (!(phases & phaseBit(phase))) continue;
        auto toSendLease = touchScratch_.take();
        TouchSet& toSend = *toSendLease;
        for (const auto& touch : changed) {
            Touch& t = *touch;
            if (t.phase() != phase || !viewTakes(t)) continue;
            switch (phase) {
            case TouchPhase::Began:
                if (holds(t, false)) {
                    t.heldBegan_ = true;
                    held_.push_back(touch);
                } else {
                    t.viewBegan_ = true;
                    toSend.push_back(touch);
                }
                break;
            case TouchPhase::Moved:
                if (t.viewBegan_) toSend.push_back(touch);
                break;
            case TouchPhase::Ended:
                // The view has neither seen this touch nor is due to, so it must not get an end
                // without a beginning.
                if (!t.viewBegan_ && !t.heldBegan_) break;
                // A held began forces the end to be held as well, whatever delaysTouchesEnded_
                // says; otherwise the view would see the end first.
                if (t.heldBegan_ || holds(t, true)) {
                    t.heldEnded_ = true;
                    if (!contains(held_, touch)) held_.push_back(touch);
                } else {
                    t.viewDone_ = true;
                    toSend.push_back(touch);
                }
                break;
            default:
                // Only a view that saw the began hears of the cancel. For the others the held
                // phases are simply dropped.
                if (t.viewBegan_) {
                    t.viewDone_ = true;
                    toSend.push_back(touch);
                }
                t.heldBegan_ = t.heldEnded_ = false;
                eraseValue(held_, touch);
                break;
            }
        }
        if (!toSend.empty()) sendToViews(toSend, phase, event);
    }
}

// Makes one call per view with all of its touches in the phase. An empty set calls nothing, which
// cancelViewTouches relies on.
void TouchRouter::sendToViews(const TouchSet& touches, TouchPhase phase, const Event& event) {
    if (touches.size() == 1) {
        if (const auto view = touches.front()->view()) sendToView(*view, touches, phase, event);
        return;
    }
    // Strong references to the views are gathered before the first call, so a handler that removes
    // another view cannot destroy it before its turn.
    auto viewsLease = viewScratch_.take();
    auto& views = *viewsLease;
    for (const auto& touch : touches) {
        auto v = touch->view();
        if (v && std::find(views.begin(), views.end(), v) == views.end()) views.push_back(v);
    }
    for (const auto& view : views) {
        auto mineLease = touchScratch_.take();
        TouchSet& mine = *mineLease;
        for (const auto& touch : touches) {
            if (touch->view() == view) mine.push_back(touch);
        }
        sendToView(*view, mine, phase, event);
    }
}

// Runs after whatever may have settled a recognizer, and releases the phases that nothing holds
// any longer. It walks a copy because the views it calls can change held_.
void TouchRouter::flushHeld() {
    if (held_.empty()) return;
    auto snapshotLease = touchScratch_.take();
    *snapshotLease = held_;
    const TouchSet& snapshot = *snapshotLease;
    for (const auto& touch : snapshot) {
        Touch& t = *touch;
        if (t.cancelledForView_) {
            eraseValue(held_, touch);
            continue;
        }
        if (t.heldBegan_ && !holds(t, false)) {
            // The flags change before the call: a view whose handler leads back here would
            // otherwise get the same began twice.
            t.heldBegan_ = false;
            t.viewBegan_ = true;
            sendToViews({touch}, TouchPhase::Began, syntheticEvent());
        }
        // Checked after the began, so a quick tap whose recognizer has failed gives the view both
        // in one pass, in order. With the began still held, the end stays held too.
        if (!t.heldBegan_ && t.heldEnded_ && !holds(t, true)) {
            t.heldEnded_ = false;
            t.viewDone_ = true;
            sendToViews({touch}, TouchPhase::Ended, syntheticEvent());
        }
        if (!t.heldBegan_ && !t.heldEnded_) eraseValue(held_, touch);
    }
}

// One refusal among the touched views is enough. Touches whose view is null or gone have no say.
bool TouchRouter::touchedViewsAllow(GestureRecognizer& recognizer) {
    for (const auto& touch : recognizer.touches_) {
        auto view = touch->view();
        if (view && !view->gestureRecognizerShouldBegin(recognizer)) return false;
    }
    return true;
}

// The gate for a recognizer's own wish to change state. A first recognition must pass the
// delegate, the touched views and the active recognizers, in that order, and fails on the first
// refusal; then it may have to wait for others to fail.
void TouchRouter::requestState(GestureRecognizer& r, State state) {
    auto keep = r.shared_from_this();
    // Already allowed to begin or end but waiting. Giving up turns into a failure, and an end
    // replaces a waiting began: once released, the recognizer goes straight from Possible to
    // Ended.
    if (r.pendingState_) {
        if (state == State::Failed || state == State::Cancelled) {
            r.pendingState_.reset();
            apply(r, State::Failed);
        } else if (state == State::Ended) {
            r.pendingState_ = State::Ended;
        }
        return;
    }
    const State current = r.state_;
    // Changed is the one state that may repeat, as each repeat sends the actions for another step.
    // A terminal state lasts until the reset.
    if (isTerminal(current) || (current == state && state != State::Changed)) return;
    if (current == State::Possible) {
        if (state == State::Changed) return;
        // Nothing was recognized, so there is nothing to cancel. As a failure it sends no actions.
        if (state == State::Cancelled) state = State::Failed;
        if (state == State::Began || state == State::Ended) {
            if (!r.enabled_) return;
            auto delegate = r.delegate();
            if ((delegate && !delegate->gestureRecognizerShouldBegin(r)) || !touchedViewsAllow(r) ||
                blockedByActive(r)) {
                apply(r, State::Failed);
                return;
            }
            // Must start false: waitsForFailure only ever sets it to true.
            bool dependencySucceeded = false;
            if (waitsForFailure(r, &dependencySucceeded)) {
                if (dependencySucceeded) {
                    apply(r, State::Failed);
                } else {
                    // state_ stays Possible, so the recognizer goes on receiving touches and can
                    // still fail by itself.
                    r.pendingState_ = state;
                }
                return;
            }
        }
    }
    apply(r, state);
}

// Performs a transition without asking whether it is allowed. On a first recognition rivals are
// ended and the view's touches cancelled before the recognizer's own actions run.
void TouchRouter::apply(GestureRecognizer& r, State state) {
    auto keep = r.shared_from_this();
    const State old = r.state_;
    r.state_ = state;
    if (old == State::Possible && (state == State::Began || state == State::Ended)) {
        preventOthers(r);
        if (r.cancelsTouchesInView_) cancelViewTouches(r);
    }
    if (state != State::Failed) r.sendActions();
    if (isTerminal(state)) {
        // Waiters are settled before the reset, which makes the state Possible again and takes the
        // recognizer out of the arena. The other way round, a single tap waiting for a double tap
        // to fail would no longer find it after its success, and would fire too.
        resolveWaiters();
        resetIfDone(r);
        // A terminal recognizer stops delaying touches, so whatever it alone held back can go to
        // the views now.
        flushHeld();
    }
}

// True when a recognizer already under way excludes `r`: the two may not run together, the other
// is able to prevent `r`, and `r` lets itself be prevented.
bool TouchRouter::blockedByActive(GestureRecognizer& r) {
    for (const auto& other : arena()) {
        if (other.get() == &r || !isActive(other->state_)) continue;
        if (!simultaneous(r, *other) && other->canPreventGestureRecognizer(r) &&
            r.canBePreventedByGestureRecognizer(*other)) {
            return true;
        }
    }
    return false;
}

// Returns true in two cases that callers must tell apart: a required recognizer is undecided, or
// one has succeeded, which sets the flag and takes precedence. A required recognizer that failed
// or was cancelled no longer stands in the way.
bool TouchRouter::waitsForFailure(GestureRecognizer& r, bool* dependencySucceeded) {
    bool waiting = false;
    auto required = r.failureRequirements();
    // Only recognizers in the arena count, so a requirement on one that has no part in the current
    // gestures delays nothing.
    for (const auto& other : arena()) {
        if (other.get() == &r) continue;
        bool isRequired = std::find(required.begin(), required.end(), other) != required.end() ||
                          r.shouldRequireFailureOfGestureRecognizer(*other) ||
                          other->shouldBeRequiredToFailByGestureRecognizer(r);
        if (!isRequired) continue;
        if (other->state_ == State::Possible) waiting = true;
        if (isActive(other->state_) || other->state_ == State::Ended) *dependencySucceeded = true;
    }
    return waiting || *dependencySucceeded;
}

void TouchRouter::preventOthers(GestureRecognizer& winner) {
    for (const auto& other : arena()) {
        if (other.get() == &winner) continue;
        // Read anew on each turn: ending one rival runs waiters and actions that may already have
        // settled the next.
        if (other->state_ != State::Possible && !isActive(other->state_)) continue;
        if (simultaneous(winner, *other) || !winner.canPreventGestureRecognizer(*other) ||
            !other->canBePreventedByGestureRecognizer(winner)) {
            continue;
        }
        // A rival that had not started fails silently; one under way is cancelled, and its actions
        // run.
        if (other->state_ == State::Possible) {
            // A recognizer waiting for this one's failure learns of its success in resolveWaiters.
            if (other->pendingState_) continue;
            apply(*other, State::Failed);
        } else {
            apply(*other, State::Cancelled);
        }
    }
}

void TouchRouter::cancelViewTouches(GestureRecognizer& r) {
    TouchSet toCancel;
    // held_ is needed besides live_: a finger already lifted is out of live_, yet its view still
    // waits for the held end and must get a cancel in its place.
    TouchSet candidates = live_;
    for (const auto& touch : held_) {
        if (!contains(candidates, touch)) candidates.push_back(touch);
    }
    for (const auto& touch : candidates) {
        bool bound = std::any_of(touch->recognizers_.begin(), touch->recognizers_.end(), [&](const auto& b) {
            return b.recognizer.lock().get() == &r && b.generation == r.generation_;
        });
        if (!bound || touch->cancelledForView_) continue;
        // Set even when the view has seen nothing so far: it keeps every later phase of the touch
        // from the view.
        touch->cancelledForView_ = true;
        touch->heldBegan_ = touch->heldEnded_ = false;
        eraseValue(held_, touch);
        // A touch whose began was still held disappears for the view without a trace; one the view
        // knows of gets a cancel.
        if (touch->viewBegan_ && !touch->viewDone_) {
            touch->viewDone_ = true;
            toCancel.push_back(touch);
        }
    }
    sendToViews(toCancel, TouchPhase::Cancelled, syntheticEvent());
}

// Called when a recognizer reaches a terminal state. A waiter fails if one it requires has
// succeeded, stays parked while one is undecided, and otherwise gets the state it asked for. In a
// chain where A waits for B and B for C, B is still Possible while parked, so A waits until B is
// settled.
void TouchRouter::resolveWaiters() {
    for (const auto& waiter : arena()) {
        if (!waiter->pendingState_) continue;
        bool dependencySucceeded = false;
        if (waitsForFailure(*waiter, &dependencySucceeded)) {
            if (dependencySucceeded) {
                waiter->pendingState_.reset();
                apply(*waiter, State::Failed);
            }
            continue;
        }
        const State state = *waiter->pendingState_;
        // Emptied before apply, which comes back into this function: the nested run must pass over
        // this waiter, as the outer one passes over waiters the nested run has settled.
        waiter->pendingState_.reset();
        // The check in requestState may be out of date: another recognizer can have become active
        // while this one waited.
        apply(*waiter, blockedByActive(*waiter) ? State::Failed : state);
    }
}

// Needs both a terminal state and no touches. A recognizer that ended with a finger still down
// stays terminal until the lift, so the rest of that touch cannot start another gesture.
void TouchRouter::resetIfDone(GestureRecognizer& r) {
    if (!isTerminal(r.state_) || !r.touches_.empty()) return;
    auto keep = r.shared_from_this();
    r.reset();
    r.state_ = State::Possible;
    r.pendingState_.reset();
    // Makes stale the bindings that touches still have to the old gesture, without a search for
    // them.
    ++r.generation_;
    arena_.erase(std::remove_if(arena_.begin(), arena_.end(),
                                [&](const auto& w) {
                                    auto alive = w.lock();
                                    return !alive || alive.get() == &r;
                                }),
                 arena_.end());
}

// Takes a recognizer out of its gesture at once, fingers down or not. The touches keep their
// bindings, but the new generation from resetIfDone makes those dead. If apply has already reset
// it, the second call finds it Possible and does nothing.
void TouchRouter::abandon(GestureRecognizer& r) {
    auto keep = r.shared_from_this();
    if (isActive(r.state_)) {
        apply(r, State::Cancelled);
    } else if (r.state_ == State::Possible) {
        r.pendingState_.reset();
        apply(r, State::Failed);
    }
    r.touches_.clear();
    resetIfDone(r);
}

// Works from views to recognizers: ends still held for lifted fingers become cancels, then live
// touches go through the normal cancel path, then recognizers left without touches are ended.
void TouchRouter::cancelAll() {
    const TimeInterval now = Clock::uptime();
    // Lifted, but their end held for a recognizer: for the view they are still down. Taken
    // first, so that no recognizer failing below lets the end through.
    TouchSet heldEnds;
    for (const auto& touch : held_) {
        // Fingers still down get their cancel from deliverChanges below.
        if (contains(live_, touch)) continue;
        touch->cancelledForView_ = true;
        touch->heldBegan_ = touch->heldEnded_ = false;
        if (touch->viewBegan_ && !touch->viewDone_) {
            touch->update(TouchPhase::Cancelled, touch->location_, now);
            touch->viewDone_ = true;
            heldEnds.push_back(touch);
        }
    }
    std::erase_if(held_, [&](const auto& touch) { return !contains(live_, touch); });
    if (!heldEnds.empty()) {
        sendToViews(heldEnds, TouchPhase::Cancelled, Event(EventType::Touches, EventSubtype::None, now, heldEnds));
    }

    if (!live_.empty()) {
        // A copy, because deliverChanges erases every one of these from live_.
        const TouchSet cancelled = live_;
        for (const auto& touch : cancelled) {
            touch->update(TouchPhase::Cancelled, touch->location_, now);
            // The driver may go on reporting this finger until its lift; routeChanges drops those
            // events by this flag.
            touch->cancelledForGood_ = true;
        }
        deliverChanges(cancelled, Event(EventType::Touches, EventSubtype::None, now, cancelled));
    }
    // What is still in a gesture has no touch left: one whose hooks let the cancel pass, one
    // between its taps, one held back for another's failure. Each ends here, the held-back
    // ones first: they would succeed once the one they wait for fails.
    for (const auto& r : arena()) {
        if (r->touches_.empty() && r->pendingState_) {
            r->pendingState_.reset();
            apply(*r, State::Failed);
        }
    }
    for (const auto& r : arena()) {
        if (!r->touches_.empty() || isTerminal(r->state_)) continue;
        // With touches_ empty, apply also resets the recognizer, so it is ready for a new gesture.
        apply(*r, isActive(r->state_) ? State::Cancelled : State::Failed);
    }
}

// Cuts the link on both sides. Without the binding the recognizer can no longer delay this touch,
// hence the flush; without the touch, a recognizer that has finished may be free to reset.
void TouchRouter::ignore(GestureRecognizer& r, const std::shared_ptr<Touch>& touch) {
    eraseValue(r.touches_, touch);
    auto& bindings = touch->recognizers_;
    bindings.erase(std::remove_if(bindings.begin(), bindings.end(),
                                  [&](const auto& b) { return b.recognizer.lock().get() == &r; }),
                   bindings.end());
    resetIfDone(r);
    flushHeld();
}

} // namespace pf
