/*
 * Decides which touches come from a pen and which from a finger or palm, by comparing when and
 * where they began with the pens' tip reports. Touches enter through processTouches and tips
 * through processTipState or processBridgeTipState, in either order. A tip-down opens a time
 * window and looks at the touches already there; touches that begin later are checked against the
 * newest window, and evaluateRecentTouches then confirms or corrects the choice. The active
 * touches, windows and palm areas are shared by all these paths and guarded by mutex_, with
 * delayed steps run on the main queue.
 */
#include "NWKestrelManager/NWKestrelTouchClassifier.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"

namespace kestrel {
namespace {
// A cancelled touch leaves a larger palm area for longer than a finger that ended normally.
constexpr double kEndedPalmSize = 200, kEndedPalmDuration = 0.3;
constexpr double kCancelledPalmSize = 300, kCancelledPalmDuration = 0.6;
constexpr double kPalmRadius = 30, kLargePalmRadius = 80;
constexpr int kTipDownEvent = 6, kTipUpEvent = 7;

// A touch that is gone counts as being at the origin, so callers check for null where that would
// matter.
pf::Point locationOf(const std::shared_ptr<pf::Touch>& touch) {
    return touch ? touch->locationInView(nullptr) : pf::Point{};
}

// Records when and where the pen last was; predictedLocation and the direction tests start from
// this place.
void penFollowsTouch(NWKestrelPen& pen, const pf::Touch& touch) {
    pen.setLastMovementTimestamp(touch.timestamp());
    const auto at = touch.locationInView(nullptr);
    pen.setLastWindowLocation({static_cast<float>(at.x), static_cast<float>(at.y)});
}

bool isOver(pf::TouchPhase phase) { return phase == pf::TouchPhase::Ended || phase == pf::TouchPhase::Cancelled; }
}  // namespace

// The object must be owned by a shared pointer, because the delayed blocks use weak_from_this().
// Construction therefore goes through here.
std::shared_ptr<NWKestrelTouchClassifier> NWKestrelTouchClassifier::create(Environment environment) {
    return std::make_shared<NWKestrelTouchClassifier>(Key{}, std::move(environment));
}

NWKestrelTouchClassifier::NWKestrelTouchClassifier(Key, Environment environment)
    : environment_(std::move(environment)) {}

// Saves the root where only an order is needed. Points 3 and 4 apart give 25, and equal points
// give 0.0001, so the result is never 0.
float NWKestrelTouchClassifier::squaredDistanceBetween(pf::Point a, pf::Point b) {
    const auto dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
    const float squared = dx * dx + dy * dy;
    return squared == 0 ? 0.0001f : squared;
}

float NWKestrelTouchClassifier::distanceBetween(pf::Point a, pf::Point b) {
    const auto dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
    const float distance = std::sqrt(dx * dx + dy * dy);
    return distance == 0 ? 0.0001f : distance;
}

// Moves on from the pen's last place along its direction vector, scaled by kLookAhead. With no
// direction yet, the prediction is the last place itself.
pf::Point NWKestrelTouchClassifier::predictedLocation(const Pen& pen) {
    if (!pen) return {};
    const auto at = pen->lastWindowLocation();
    const auto direction = pen->penDirectionVector();
    return {at.x + kLookAhead * direction.x, at.y + kLookAhead * direction.y};
}

// --- queries ---

NWKestrelTouchClassifier::Event NWKestrelTouchClassifier::eventFor(const pf::Touch* touch) const {
    // Takes no lock; the callers already hold mutex_. A touch is found by its address, and one
    // that is not tracked gives null.
    for (const auto& entry : activeTouches_)
        if (entry.touch.get() == touch) return entry.event;
    return nullptr;
}

// Returns a copy of the list, so a caller can change events, or send messages about them, while
// looping. Called with mutex_ held.
std::vector<NWKestrelTouchClassifier::Event> NWKestrelTouchClassifier::events() const {
    std::vector<Event> out;
    out.reserve(activeTouches_.size());
    for (const auto& entry : activeTouches_) out.push_back(entry.event);
    return out;
}

std::shared_ptr<NWKestrelEvent> NWKestrelTouchClassifier::kestrelEventForTouch(
    const std::shared_ptr<pf::Touch>& touch) const {
    if (!touch) return nullptr;
    std::lock_guard lock(mutex_);
    return eventFor(touch.get());
}

// The update runs while mutex_ is held, so processTouches or an evaluation cannot change the event
// halfway through it.
std::shared_ptr<NWKestrelEvent> NWKestrelTouchClassifier::kestrelEventForTouch(
    const std::shared_ptr<pf::Touch>& touch, const std::function<void(NWKestrelEvent&)>& update) const {
    if (!touch) return nullptr;
    std::lock_guard lock(mutex_);
    auto event = eventFor(touch.get());
    if (event) update(*event);
    return event;
}

int NWKestrelTouchClassifier::penTypeForTouch(const std::shared_ptr<pf::Touch>& touch) const {
    const auto event = kestrelEventForTouch(touch);
    return event ? event->touchType() : NWTouchType::unknown;
}

// This is the pen's latest pressure, not the one stored in the event when it was bound. A touch
// without a pen gives 0.
float NWKestrelTouchClassifier::pressureForTouch(const std::shared_ptr<pf::Touch>& touch) const {
    const auto event = kestrelEventForTouch(touch);
    const auto pen = event ? event->pen() : nullptr;
    return pen ? pen->lastPressure() : 0;
}

bool NWKestrelTouchClassifier::touchesRequireDelayedEvaluation() const {
    std::lock_guard lock(mutex_);
    return touchesRequireDelayedEvaluation_;
}

std::size_t NWKestrelTouchClassifier::armedRectangleCount() const {
    std::lock_guard lock(mutex_);
    return armedRectangles_.size();
}

std::size_t NWKestrelTouchClassifier::palmArmedRectangleCount() const {
    std::lock_guard lock(mutex_);
    return palmArmedRectangles_.size();
}

// --- messages ---

void NWKestrelTouchClassifier::post(NWKestrelMessage message) const {
    // The manager is filled in here for every message, so the code that builds one leaves it out.
    // With no delegate left the message is dropped.
    if (silenced_) return;
    const auto delegate = environment_.delegate.lock();
    if (!delegate) return;
    message.manager = environment_.kestrelManager.lock();
    delegate->forward(message);
}

void NWKestrelTouchClassifier::sendTouchType(const Event& event, const Pen& pen) const {
    post(penEventMessage<&NWKestrelDelegate::kestrelManagerDidChangeTouchTypeForPen>(event, pen));
}

void NWKestrelTouchClassifier::setEnableAppGestures(bool enable) const {
    if (const auto host = environment_.host.lock()) host->setEnableAppGesturesForAllViews(enable);
}

// A null pen only clears the event's pen; its type, pressure and diameter stay as they were. No
// message is sent from here, so callers that reclassify an existing touch send one themselves.
void NWKestrelTouchClassifier::bindToPen(const Event& event, const Pen& pen) {
    event->setPen(pen);
    if (pen) {
        event->setTouchType(pen->type());
        event->setPressure(pen->lastPressure());
        event->setDiameter(pen->lastDiameter());
        pen->setTipIsDownInRegisteredView(true);
        setEnableAppGestures(false);  // a pen on a registered view: the host's gestures would fight it
    }
}

// The fields are all set before the message goes out, because the message carries this same event.
void NWKestrelTouchClassifier::reclassifyAsFinger(const Event& event) {
    event->setTouchType(NWTouchType::finger);
    event->setPressure(0);
    event->setPen({});
    event->setTimestamp(pf::Clock::uptime());
    event->setType(NWKestrelEventType::touchReclassified);
    sendTouchType(event, nullptr);
}

// The block holds a weak reference, so a waiting evaluation does not keep the classifier alive.
void NWKestrelTouchClassifier::scheduleEvaluation() {
    environment_.mainQueue->after(kEvaluationDelay, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->evaluateRecentTouches();
    });
}

// --- touches ---

void NWKestrelTouchClassifier::processTouches(const pf::TouchSet& touches, const pf::Event& uiEvent) {
    std::lock_guard lock(mutex_);
    // touchActive puts its best match for a pen here, and the touch is bound only after the loop,
    // once the whole set has been seen.
    std::pair<Event, float> candidate{nullptr, kInitialBestDistance};
    for (const auto& touch : touches) {
        const auto event = eventFor(touch.get());
        switch (touch->phase()) {
        // A cancelled or ended touch that was never tracked has no event and is ignored.
        case pf::TouchPhase::Cancelled:
            if (event) touchCancelled(touch, event, uiEvent);
            break;
        case pf::TouchPhase::Ended:
            if (event) touchEnded(touch, event);
            break;
        default:
            touchActive(touch, touches, candidate);
            break;
        }
        // Keeps each touch's last place beside its event; matchTipDown measures from this copy
        // when a tip report comes in after the touch.
        for (auto& entry : activeTouches_)
            if (entry.touch == touch) entry.location = touch->locationInView(nullptr);
    }
    if (const auto& chosen = candidate.first) {
        Pen pen;
        if (!armedRectangles_.empty()) {
            pen = armedRectangles_.back().pen();
        } else if (const auto host = environment_.host.lock()) {
            // No window left: the last active pen's.
            const auto pens = host->activePens();
            if (!pens.empty()) pen = pens.back();
        }
        bindToPen(chosen, pen);
    }
}

void NWKestrelTouchClassifier::touchCancelled(const std::shared_ptr<pf::Touch>& touch, const Event& event,
                                              const pf::Event& uiEvent) {
    // A cancelled pen touch lifts the tip flags and is reported as a finger before its entry goes,
    // so the delegate still hears of the change.
    if (event->isPen()) {
        if (const auto pen = event->pen()) {
            pen->setTipIsDownInRegisteredView(false);
            pen->setTipIsDown(false);
        }
        reclassifyAsFinger(event);
    }
    removeTouch(touch.get());
    addPalmArmedRectangleForTouch(touch, kCancelledPalmSize, kCancelledPalmDuration);
    setEnableAppGestures(false);
    const auto& all = uiEvent.allTouches();
    // Gestures come back only if every touch of the event was cancelled, and only after a delay.
    // The generation is captured so that cancelGestureEnableCheck can void the check in the
    // meantime.
    if (std::all_of(all.begin(), all.end(), [](const auto& t) { return t->phase() == pf::TouchPhase::Cancelled; })) {
        environment_.mainQueue->after(kGestureReenableDelay, [weak = weak_from_this(),
                                                               generation = gestureCheckGeneration_] {
            const auto self = weak.lock();
            if (!self) return;
            {
                // The lock covers only the comparison and is released before the host is called.
                std::lock_guard lock(self->mutex_);
                if (self->gestureCheckGeneration_ != generation) return;
            }
            if (const auto h = self->environment_.host.lock()) h->checkAndEnableAppGesturesForAllViews();
        });
    }
}

void NWKestrelTouchClassifier::touchEnded(const std::shared_ptr<pf::Touch>& touch, const Event& event) {
    if (event->isPen()) {
        const auto pen = event->pen();
        if (pen) {
            pen->setTipIsDownInRegisteredView(false);
            pen->setTipIsDown(false);
        }
        // This needs the event's touch and pen, so it must run before the touch is cleared further
        // down.
        updatePenDirectionVectorEndedPenEvent(event);
        // The pen is told of the tip-up only if no evaluation is pending, since until then it is
        // not settled that this touch was the pen.
        if (!touchesRequireDelayedEvaluation_ && pen) {
            environment_.mainQueue->async([host = environment_.host, pen] {
                if (const auto h = host.lock()) h->sendTipUpMessageToPen(pen);
            });
        }
    } else if (event->touchType() == NWTouchType::finger) {
        addPalmArmedRectangleForTouch(touch, kEndedPalmSize, kEndedPalmDuration);
    }
    // The event lets go of its touch at once, which marks it as over for the matching code, but
    // the entry stays until the next block runs. Until then kestrelEventForTouch still answers for
    // the ended touch.
    event->setTouch({});
    environment_.mainQueue->async([weak = weak_from_this(), touch] {
        const auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        self->removeTouch(touch.get());
        // Only when the last tracked touch has gone is the host asked to check its gestures again.
        if (self->activeTouches_.empty()) {
            if (const auto host = self->environment_.host.lock()) host->checkAndEnableAppGesturesForAllViews();
        }
    });
}

void NWKestrelTouchClassifier::touchActive(const std::shared_ptr<pf::Touch>& touch, const pf::TouchSet& touches,
                                           std::pair<Event, float>& candidate) {
    const bool began = touch->phase() == pf::TouchPhase::Began;
    const bool moving = touch->phase() == pf::TouchPhase::Moved;
    auto event = eventFor(touch.get());
    // Only a touch seen from its beginning gets an event; one first met while moving stays
    // untracked. Signs of a palm make the new touch a finger straight away, so it is not
    // considered for a pen.
    if (began && !event) {
        event = NWKestrelEvent::create();
        event->setTouch(touch);
        event->setFirstTimestamp(touch->timestamp());
        event->setTimestamp(pf::Clock::uptime());
        event->setType(NWKestrelEventType::newTouch);
        if ((palmArmedRectanglesActivated_ && palmInferredFromPreviousTouchesForTouch(*touch)) ||
            palmInferredFromSizeForTouch(*touch))
            event->setTouchType(NWTouchType::finger);
        activeTouches_.push_back({touch, event, touch->locationInView(nullptr)});
    }
    if (largePalmInferredFromSizeForTouch(*touch)) setEnableAppGestures(false);
    // A palm often lands small and spreads, so an undecided touch is measured again as it moves.
    // One already decided is not changed here.
    if (event && event->touchType() == NWTouchType::unknown && moving && palmInferredFromSizeForTouch(*touch))
        event->setTouchType(NWTouchType::finger);

    const bool unknown = !event || event->touchType() == NWTouchType::unknown;
    if (unknown && !touchesRequireDelayedEvaluation_) {
        // Only the newest window counts, and its end is included: a window ending at 10.15 still
        // takes a touch stamped 10.15.
        if (!armedRectangles_.empty() && armedRectangles_.back().endTime() >= touch->timestamp()) {
            const auto& armed = armedRectangles_.back();
            // A single touch is judged by the pen's direction. With several, a touch that has just
            // begun is judged by its distance from the place where the pen is expected.
            if (touches.size() == 1) {
                if (event && penInferredFromPreviousTouchesForTouch(*touch, armed)) candidate.first = event;
            } else if (began && event) {
                const float distance = distanceBetween(locationOf(touch), predictedLocation(armed.pen()));
                if (distance < candidate.second) candidate = {event, distance};
            }
            // While this flag is set the block is skipped, so further touches do not schedule a
            // second evaluation.
            touchesRequireDelayedEvaluation_ = true;
            scheduleEvaluation();
        }
        const double delay = environment_.systemMajorVersion >= 6 ? kFingerDelay : kFingerDelayBeforeSix;
        if (event) {
            environment_.mainQueue->after(delay, [weak = weak_from_this(), event] {
                const auto self = weak.lock();
                if (!self) return;
                std::lock_guard lock(self->mutex_);
                // If an evaluation is pending at this moment, the touch stays undecided. Its next
                // move after that comes through here again and schedules a new check.
                if (event->touchType() == NWTouchType::unknown && !self->touchesRequireDelayedEvaluation_)
                    event->setTouchType(NWTouchType::finger);
            });
        }
    }
    // During a pending evaluation the pen's last place is left alone, so a touch that may turn out
    // wrong does not shift the prediction.
    if (moving && event && !touchesRequireDelayedEvaluation_) {
        if (const auto pen = event->pen()) penFollowsTouch(*pen, *touch);
    }
}

void NWKestrelTouchClassifier::removeTouch(const pf::Touch* touch) {
    std::erase_if(activeTouches_, [touch](const auto& entry) { return entry.touch.get() == touch; });
}

// For each window, looks for the undecided or pen touch that began inside it nearest to the
// predicted place. If that touch is already the pen the choice stands; otherwise the earlier pen
// touch becomes a finger and this one takes the pen.
void NWKestrelTouchClassifier::evaluateRecentTouches() {
    std::lock_guard lock(mutex_);
    touchesRequireDelayedEvaluation_ = false;
    // Works on a copy, because armedRectangles_ is cleared below while `armed` and its pen are
    // still in use.
    const auto windows = armedRectangles_;
    for (const auto& armed : windows) {
        Event lastPen, best;
        float bestDistance = kInitialBestDistance;
        const auto target = predictedLocation(armed.pen());
        for (const auto& event : events()) {
            if (event->touchType() == NWTouchType::finger) continue;
            if (event->isPen()) lastPen = event;
            // The start is excluded and the end included: for a window from 10.00 to 10.15, a
            // touch begun at 10.00 is out and one begun at 10.15 is in.
            if (event->firstTimestamp() > armed.startTime() && event->firstTimestamp() <= armed.endTime()) {
                const float distance = distanceBetween(locationOf(event->touch()), target);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = event;
                }
            }
        }
        // This window matched nothing; the next may belong to another pen.
        if (!best) continue;
        const auto touch = best->touch();
        if (best->isPen()) {
            armedRectangles_.clear();
            if (const auto pen = best->pen(); pen && touch) penFollowsTouch(*pen, *touch);
            return;
        }
        if (lastPen) reclassifyAsFinger(lastPen);
        if (!touch) return;
        const auto& pen = armed.pen();
        bindToPen(best, pen);
        best->setTimestamp(pf::Clock::uptime());
        best->setType(NWKestrelEventType::touchReclassified);
        armedRectangles_.clear();
        if (pen) penFollowsTouch(*pen, *touch);
        sendTouchType(best, pen);
    }
}

void NWKestrelTouchClassifier::cancelGestureEnableCheck() {
    std::lock_guard lock(mutex_);
    // The waiting check still runs, but it finds a different number and does nothing.
    ++gestureCheckGeneration_;
}

// Takes back pen touches that are still on the glass although no active pen has its tip down.
// Without a host the tips cannot be asked about, and the touches are taken back all the same.
void NWKestrelTouchClassifier::changePenTypesToFingerTypesIfAllPenTipsAreUp() {
    std::lock_guard lock(mutex_);
    if (const auto host = environment_.host.lock()) {
        const auto pens = host->activePens();
        if (std::any_of(pens.begin(), pens.end(), [](const auto& pen) { return pen->tipIsDown(); })) return;
    }
    for (const auto& event : events()) {
        if (!event->isPen() || !event->touch()) continue;
        palmArmedRectangles_.clear();
        // Must come before the pen is cleared from the event. It undoes the latest change of
        // direction.
        if (const auto pen = event->pen()) pen->setPenDirectionVector(pen->previousPenDirectionVector());
        // The type becomes unknown and not finger, so touchActive can judge the touch afresh when
        // it next moves.
        event->setTouchType(NWTouchType::unknown);
        event->setPressure(0);
        event->setDiameter(0);
        event->setPen({});
        event->setTimestamp(pf::Clock::uptime());
        event->setType(NWKestrelEventType::touchReclassified);
        sendTouchType(event, nullptr);
    }
}

void NWKestrelTouchClassifier::forgetPen(const std::shared_ptr<NWKestrelPen>& pen) {
    // A gone pen's tip is up: a follow-up still scheduled for it must not bind a touch to it.
    pen->setTipIsDown(false);
    pen->setTipIsDownInRegisteredView(false);
    std::lock_guard lock(mutex_);
    // The events lose the pen but keep their type; windows opened for the pen go as well, so no
    // later touch is matched through them.
    for (const auto& event : events())
        if (event->pen() == pen) event->setPen({});
    std::erase_if(armedRectangles_, [&](const auto& armed) { return armed.pen() == pen; });
}

// Learns how the pen lies relative to the hand: the direction runs from the nearest finger touch
// to the pen's last place. With the pen at (200, 100) and a palm at (150, 180) it is (50, -80).
// Strokes shorter than kMinimumStrokeDuration teach nothing.
void NWKestrelTouchClassifier::updatePenDirectionVectorEndedPenEvent(const Event& event) {
    const auto touch = event->touch();
    const auto pen = event->pen();
    if (!touch || !pen || touch->timestamp() - event->firstTimestamp() < kMinimumStrokeDuration) return;
    const auto last = pen->lastWindowLocation();
    const pf::Point penAt{last.x, last.y};
    float best = kInitialBestDistance;
    std::optional<pf::Point> palm;
    for (const auto& other : events()) {
        if (other->touchType() != NWTouchType::finger || !other->touch()) continue;
        const auto at = locationOf(other->touch());
        const float distance = distanceBetween(at, penAt);
        if (distance < best) {
            best = distance;
            palm = at;
        }
    }
    if (!palm) return;
    const NWPenPoint direction{static_cast<float>(penAt.x - palm->x), static_cast<float>(penAt.y - palm->y)};
    // Zero stands for no known direction, so it does not replace one already learned.
    if (direction != NWPenPoint{}) pen->setPenDirectionVector(direction);
}

// --- palms ---

void NWKestrelTouchClassifier::addPalmArmedRectangleForTouch(const std::shared_ptr<pf::Touch>& touch, double size,
                                                             double duration) {
    // The area is a square centred on the touch: size 200 at (300, 400) covers 200 to 400 across
    // and 300 to 500 down.
    const auto at = locationOf(touch);
    const double now = pf::Clock::uptime();
    palmArmedRectangles_.push_back(NWArmedRectangle::armedRectangleWithRect(
        pf::Rect(at.x - size / 2, at.y - size / 2, size, size), 0, now, now + duration));
}

bool NWKestrelTouchClassifier::palmInferredFromPreviousTouchesForTouch(const pf::Touch& touch) {
    const auto at = touch.locationInView(nullptr);
    for (const auto& entry : activeTouches_) {
        const auto& event = entry.event;
        // The touch must not be compared with its own entry, as its distance from itself would
        // make it a palm.
        if (event->touchType() != NWTouchType::finger || entry.touch.get() == &touch) continue;
        const auto fingerTouch = event->touch();
        if (fingerTouch && !isOver(fingerTouch->phase()) && distanceBetween(locationOf(fingerTouch), at) < kNearFinger)
            return true;
    }
    // Expired areas are thrown out only here, just before they are used. Their end times come from
    // pf::Clock::uptime(), so touch timestamps must run on the same clock.
    std::erase_if(palmArmedRectangles_, [&](const auto& palm) { return palm.endTime() < touch.timestamp(); });
    return std::any_of(palmArmedRectangles_.begin(), palmArmedRectangles_.end(),
                       [&](const auto& palm) { return palm.armedRectangle().contains(at); });
}

bool NWKestrelTouchClassifier::penInferredFromPreviousTouchesForTouch(const pf::Touch& touch,
                                                                      const NWArmedRectangle& armed) {
    const auto& pen = armed.pen();
    if (!pen) return false;
    const auto d = pen->penDirectionVector();
    // With no direction learned there is nothing to test against, and the touch is accepted as the
    // pen.
    if (d == NWPenPoint{}) return true;
    const auto last = pen->lastWindowLocation();
    const auto at = touch.locationInView(nullptr);
    // Asks whether the touch is nearer the pen's last place than the point one direction vector
    // behind it, where the palm was. With the pen last at (200, 100) and direction (50, -80), that
    // point is (150, 180); a touch at (190, 110) gives 200 against 6500, so it is taken for the
    // pen.
    return squaredDistanceBetween(at, {last.x, last.y}) < squaredDistanceBetween(at, {last.x - d.x, last.y - d.y});
}

// Before system 8 the radius is not consulted, and size then never marks a palm.
bool NWKestrelTouchClassifier::palmInferredFromSizeForTouch(const pf::Touch& touch) const {
    return environment_.systemMajorVersion >= 8 && touch.majorRadius() >= kPalmRadius;
}

bool NWKestrelTouchClassifier::largePalmInferredFromSizeForTouch(const pf::Touch& touch) const {
    return environment_.systemMajorVersion >= 8 && touch.majorRadius() >= kLargePalmRadius;
}

// --- tip states ---

double NWKestrelTouchClassifier::preWindowFor(const NWKestrelPen& pen) const {
    // The configured window is in milliseconds, like every other window here.
    return environment_.systemMajorVersion >= 6 ? pen.preTipDownWindowDuration() / 1000.0 : kPreWindowBeforeSix;
}

void NWKestrelTouchClassifier::processTipState(std::uint8_t state, const std::shared_ptr<NWKestrelPen>& pen) {
    if (!pen) return;
    // Only 1 means down; every other state is handled as a tip-up.
    if (state == 1) tipDown(pen, {.pre = preWindowFor(*pen), .followUp = true, .reportPen = true});
    else tipUp(pen, true);
}

// The bridge's relay reports tips late and without a pen of its own: a wider window, no
// follow-up, and the delegate hears of no pen.
void NWKestrelTouchClassifier::processBridgeTipState(std::uint8_t state, const std::shared_ptr<NWKestrelPen>& pen) {
    if (!pen) return;
    if (state == 1) tipDown(pen, {.pre = kPreWindowBridge, .followUp = false, .reportPen = false});
    else tipUp(pen, false);
}

// The tip flag has to be cleared before the last call, which gives up as soon as it finds a pen
// with its tip down.
void NWKestrelTouchClassifier::tipUp(const Pen& pen, bool reportPen) {
    pen->resetPressureAverage();
    pen->setTipIsDown(false);
    pen->setTipIsDownInRegisteredView(false);
    {
        std::lock_guard lock(mutex_);
        std::erase_if(armedRectangles_, [&](const auto& armed) { return armed.pen() == pen; });
    }
    auto event = NWKestrelEvent::create();
    event->setType(kTipUpEvent);
    const Pen reported = reportPen ? pen : nullptr;
    event->setPen(reported);
    post(penEventMessage<&NWKestrelDelegate::kestrelManagerDidDetectTipUpForPen>(event, reported));
    changePenTypesToFingerTypesIfAllPenTipsAreUp();
}

void NWKestrelTouchClassifier::tipDown(const Pen& pen, const TipDownPath& path) {
    // A repeated tip-down report is ignored until a tip-up arrives, so one press opens one window.
    if (pen->tipIsDown()) return;
    pen->setTipIsDown(true);
    pen->setLastTipDownTimestamp(pf::Clock::uptime());
    {
        std::lock_guard lock(mutex_);
        armedRectangles_.push_back(NWArmedRectangle::armedTimeIntervalWithPen(pen, path.pre, kPostWindow));
        // Runs before the tip-down message is posted, so a touch matched here is reported first.
        matchTipDown(armedRectangles_.back());
        auto event = NWKestrelEvent::create();
        event->setType(kTipDownEvent);
        const Pen reported = path.reportPen ? pen : nullptr;
        event->setPen(reported);
        post(penEventMessage<&NWKestrelDelegate::kestrelManagerDidDetectTipDownForPen>(event, reported));
    }
    if (!path.followUp) return;
    environment_.mainQueue->after(kFollowUpDelay, [weak = weak_from_this(), pen, pre = path.pre] {
        if (const auto self = weak.lock()) self->followUp(pen, pre);
    });
}

// Covers the case where the touch came before the tip report: picks the undecided touch nearest
// the prediction among those begun after the window's start. The window's end is not tested, since
// these touches already exist.
void NWKestrelTouchClassifier::matchTipDown(const NWArmedRectangle& armed) {
    touchesRequireDelayedEvaluation_ = false;
    Event candidate;
    float best = kInitialBestDistance;
    const auto target = predictedLocation(armed.pen());
    for (const auto& [touch, event, at] : activeTouches_) {
        if (event->touchType() != NWTouchType::unknown || !event->touch() ||
            !(event->firstTimestamp() > armed.startTime()))
            continue;
        // A single fitting touch is enough to ask for an evaluation, because a better one may
        // still arrive within the window.
        touchesRequireDelayedEvaluation_ = true;
        const float distance = distanceBetween(at, target);
        if (distance < best) {
            best = distance;
            candidate = event;
        }
    }
    if (touchesRequireDelayedEvaluation_) scheduleEvaluation();
    if (!candidate) return;
    const auto pen = armedRectangles_.back().pen();
    bindToPen(candidate, pen);
    candidate->setTimestamp(pf::Clock::uptime());
    candidate->setType(NWKestrelEventType::touchReclassified);
    sendTouchType(candidate, pen);
}

// A last chance for a lone touch while the tip is still down. Even one already ruled a finger is
// turned into the pen here if its times fit.
void NWKestrelTouchClassifier::followUp(const Pen& pen, double pre) {
    std::lock_guard lock(mutex_);
    if (activeTouches_.size() != 1 || !pen->tipIsDown()) return;
    const auto& event = activeTouches_.front().event;
    if (event->isPen() || !event->touch()) return;
    // The window is made anew, because an evaluation in between may have cleared the stored ones.
    const auto window = NWArmedRectangle::armedTimeIntervalWithPen(pen, pre, kPostWindow);
    if (event->timestamp() > window.endTime() || event->firstTimestamp() < window.startTime()) return;
    bindToPen(event, window.pen());
    event->setTimestamp(pf::Clock::uptime());
    event->setType(NWKestrelEventType::touchReclassified);
    // With no windows left, an evaluation still waiting finds nothing to do and cannot undo this
    // choice.
    armedRectangles_.clear();
    sendTouchType(event, pen);
}

} // namespace kestrel
