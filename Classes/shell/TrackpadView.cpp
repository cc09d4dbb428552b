/*
 * Turns the touches on the pad into pointer deltas, clicks, button sounds and finger highlights
 * for a delegate held weakly. A landing finger is first sorted into scroll pad, on-screen button
 * or pointer; its moves then go to the multi-finger rules or out as sampled deltas, and its lift
 * or cancellation settles taps and lets go of what was held. A held left button is kept in two
 * separate flags: gotL_ for the on-screen button and force presses, hasLeftMouseDown_ for taps and
 * tap-drags, and each has its own release path. Decisions that depend on waiting are named calls
 * on the main run loop, which later touches withdraw by name.
 */
#include "Classes/shell/TrackpadView.h"

#include <algorithm>
#include <cmath>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/shell/SelectableImageView.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/TrackpadDelegate.h"
#include "platform/image/Image.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"

namespace trevlin {

namespace {

constexpr const char* kTouchHighlightImage = "TouchHighlight.png";
// The starting size, which a highlight keeps while its touch reports neither a usable force nor a
// radius.
constexpr double kHighlightSide = 280;
constexpr double kForceHighlightBase = 220;
constexpr double kForceHighlightRange = 100;
constexpr double kRadiusHighlightBase = 200;
constexpr double kPressedBackgroundAlpha = 0.5;

// Timer names, so that each kind can be cancelled on its own.
constexpr const char* kSendLeftMouseUp = "sendLeftMouseUp";
constexpr const char* kInitiateTapLeftDown = "initiateTapLeftDown";
constexpr const char* kTrackTouches = "trackTouches";
constexpr const char* kEnableAirMotion = "enableAirMotion";

bool withinSlop(pf::Point a, pf::Point b, int slop) {
    return std::abs(static_cast<int>(a.x - b.x)) <= slop && std::abs(static_cast<int>(a.y - b.y)) <= slop;
}

} // namespace

TrackpadView::TrackpadView(Key, pf::Rect frame)
    : View(frame), touchSamplingInterval_(ShellSettings::kMinSamplingInterval) {
    setMultipleTouchEnabled(true);
    setBackgroundColor(pf::Color::black());
    horizontal_ = pf::Screen::main().bounds().size.width > pf::Screen::main().bounds().size.height;
}

// The delayed calls capture a bare this, so none may stay queued once the view is gone.
TrackpadView::~TrackpadView() { pf::RunLoop::main().cancelPerforms(this); }

// Set-up is a second step because sharedAs needs an owning shared_ptr, and there is none while the
// constructor runs.
std::shared_ptr<TrackpadView> TrackpadView::create(pf::Rect frame) {
    auto view = std::make_shared<TrackpadView>(Key{}, frame);
    view->initView();
    return view;
}

void TrackpadView::setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> handler, std::weak_ptr<Client> client) {
    handler_ = std::move(handler);
    client_ = std::move(client);
}

std::shared_ptr<Client> TrackpadView::getClient() const { return client_.lock(); }

void TrackpadView::setViewController(std::weak_ptr<TrackpadDelegate> viewController) {
    viewController_ = std::move(viewController);
}

void TrackpadView::setSamplingInterval(pf::TimeInterval seconds) {
    // A zero interval would let every touch event through: the top frequency must still merge.
    touchSamplingInterval_ = std::max(seconds, ShellSettings::kMinSamplingInterval);
}

// Reports the on-screen button and force presses. A left button held by a tap or tap-drag is in
// hasLeftMouseDown_ and does not show here.
bool TrackpadView::isLeftMouseButtonDown() const { return gotL_; }
bool TrackpadView::isRightMouseButtonDown() const { return gotR_; }

void TrackpadView::swapInputType() {
    accelMode_ = !accelMode_;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setBool(accelMode_, ShellSettings::kPadInAirMode);
    defaults.synchronize();
    updateView();
}

void TrackpadView::msgBox(const std::string& text) {
    std::make_shared<pf::AlertView>("", text, std::weak_ptr<pf::AlertViewDelegate>{}, "OK")->show();
}

void TrackpadView::displayTip(const std::string& text) {
    std::make_shared<pf::AlertView>("Tip", text, std::weak_ptr<pf::AlertViewDelegate>{}, "OK")->show();
}

// --- Timers ----------------------------------------------------------------------------------

void TrackpadView::after(pf::TimeInterval delay, const char* name, void (TrackpadView::*method)()) {
    std::weak_ptr<TrackpadView> self = sharedAs<TrackpadView>();
    pf::RunLoop::main().performAfter(delay, self, name, [this, method] { (this->*method)(); });
}

void TrackpadView::cancel(const char* name) { pf::RunLoop::main().cancelPerforms(this, name); }

// --- Touch down ------------------------------------------------------------------------------

bool TrackpadView::isCurrentlyMovingWithPoint(pf::Point point) const {
    // A landing within a second of the last sent delta and near its point is the pointer finger
    // carrying on, so touchesBegan skips the scroll pad and button tests for it. After a move to
    // (100, 100), a landing at (120, 80) counts, but (125, 100) does not, as 25 is not below 25.
    if (!lastMoveSent_ || pf::Clock::uptime() - *lastMoveSent_ > kMoveContinuation) return false;
    return std::abs(point.x - lastMovePoint_.x) < kMoveContinuationDistance &&
           std::abs(point.y - lastMovePoint_.y) < kMoveContinuationDistance;
}

void TrackpadView::touchesBegan(const pf::TouchSet& touches, const pf::Event& event) {
    if (touches.empty()) return;
    // Every finger is recorded, although only the first is judged below: touchesEnded and
    // touchesCancelled take an empty list to mean that no finger is left.
    for (const auto& t : touches) heardTouches_.push_back(t->identifier());
    const auto& touch = touches.front();
    const pf::Point p = touch->locationInView(this);
    // The touch's own time: one handled late is still as long as the finger was down.
    const pf::TimeInterval now = event.timestamp();
    const bool moving = isCurrentlyMovingWithPoint(p);
    // Tests whether the answer is known yet, not whether it is true: the first touch settles it
    // for the life of the view.
    if (!hasForceTouch_) hasForceTouch_ = touch->maximumPossibleForce() > 0;

    lastDown_ = now;
    // The next move then only records a base point; without this the pointer would jump by the
    // distance between the old finger and the new one.
    hasPrevRecordedTouchPoint_ = false;
    isThreeFingerPinching_ = threeFingerPinchSent_ = threeFingerSpreadSent_ = false;
    threeFingerPinchDistance_ = 0;
    threeFingerPinchAmount_ = 0;
    touchDownPoint_ = p;
    bool dispatch = false;
    if (event.allTouches().size() == 2) {
        // A further two-finger landing within the settle time keeps the first time: after 5.00,
        // one at 5.05 changes nothing, while one at 5.20 starts again. Both the settling of
        // two-finger moves and the right-click window count from here.
        if (!lastDoubleDown_ || now - *lastDoubleDown_ >= kDoubleDownSettle) lastDoubleDown_ = now;
        dispatch = true;
    }

    if (!moving) {
        if (scrollPad_->containsPoint(p)) {
            // Sets isScrolling_, which shuts this finger out of the whole pointer and button block
            // below.
            scrollPadTouchDown(*touch);
            dispatch = false;
        } else {
            // A finger landing off the pad ends a scroll still going on, so that the rules below
            // apply to it.
            isScrolling_ = false;
        }
    }

    bool buttons = false;
    if (!isScrolling_) {
        if (isTouchpadMode()) {
            hasPrevRecordedTouchPoint_ = false;
            // A release still queued from a tap or a locked drag is withdrawn and the button stays
            // down. hasLeftMouseDown_ remains set, so the lift of this touch decides about the
            // release.
            cancelLeftMouseUp();
        }
        dispatch = true;
        allowSend_ = true;
        if (triggerRect_.contains(p)) {
            cancelLeftMouseUp();
            // The newest finger in the move area takes over the pointer. One that lands outside it
            // does not become moveTouch_, and pointerMove ignores its moves.
            if (isTouchpadMode()) moveTouch_ = touch;
            dispatch = true;
        }
        if (!moving) {
            if (!leftMouseButton_->isHidden() && leftMouseButton_->containsPoint(p)) {
                // This switches off just the three-finger drag, which sends a left press and
                // release of its own that would cut across the held button.
                setGestureRecognizersEnabled(false);
                gotL_ = true;
                sendClick(true, true);
                leftMouseButton_->setSelected(true);
                buttons = true;
            } else if (!rightMouseButton_->isHidden() && rightMouseButton_->containsPoint(p)) {
                gotR_ = true;
                sendClick(true, false);
                rightMouseButton_->setSelected(true);
                buttons = true;
            }
            if (buttons) noGlowTouches_.push_back(touch.get());
        }
    }

    blockMove_ = false;
    // With isMoving_ already set by an earlier finger, a further landing leaves lastTouchDownTime_
    // alone, and the tap is timed from the earlier one.
    if (allowSend_ && !isMoving_) {
        lastTouchDownTime_ = now;
        isMoving_ = true;
        const bool recentUp = !lastTouchUpTime_ || now - *lastTouchUpTime_ <= kTapDragWindow;
        // hasPendingMouseDown_ means the last lift was a tap. A tap lifted at 10.0 and a landing
        // at 10.2 are within the 0.3 window, so moves are blocked until initiateTapLeftDown
        // presses the button at 10.6. A locked drag is left out because its button is already down
        // and the finger simply continues it.
        if (recentUp && hasPendingMouseDown_ && !(dragLockOn_ && isTapDragging_)) {
            // The second touch of tap-and-drag: it holds still until the hold makes it a drag.
            blockMove_ = true;
            isMoving_ = false;
            after(kTapHoldDelay, kInitiateTapLeftDown, &TrackpadView::initiateTapLeftDown);
        }
    }
    if (!isTouchpadMode() && buttons) after(kAirMotionDelay, kEnableAirMotion, &TrackpadView::enableAirMotion);

    // Has to follow the choice of moveTouch_ above, as the force is read from that touch.
    if (hasForceTouch_.value_or(false)) startTrackingTouches();
    if (buttons) playButtonSound(true);
    if (dispatch) dispatchTouchEvent(event.allTouches());
    // Cleared only after the test above has read it, so a tap can turn just the next landing into
    // a drag.
    hasPendingMouseDown_ = false;
}

// --- Touch moved -----------------------------------------------------------------------------

[[gnu::hot]] void TrackpadView::touchesMoved(const pf::TouchSet& touches, const pf::Event& event) {
    if (touches.empty()) return;
    // The multi-finger rules may decline. While one finger holds an on-screen button they classify
    // nothing, so a second finger can still move the pointer and drag.
    if (isMultiFingerMove(event) && multiFingerMoved(touches, event)) return;
    if (!isTouchpadMode()) return;
    if (pointerMove(touches.front())) dispatchTouchEvent(event.allTouches());
}

[[gnu::hot]] bool TrackpadView::pointerMove(const std::shared_ptr<pf::Touch>& moved) {
    // The same touch when they share an owner: asked on every move, so no reference is taken.
    const bool isMoveTouch = !moveTouch_.owner_before(moved) && !moved.owner_before(moveTouch_);
    if (!isMoveTouch || blockMove_) return false;
    const pf::Touch& touch = *moved;
    // The same clock as in isCurrentlyMovingWithPoint, which compares against lastMoveSent_; event
    // times are not mixed in.
    const pf::TimeInterval now = pf::Clock::uptime();
    // Returns before the previous point is touched, so the skipped distance is part of the next
    // delta: with 100 sent, 104 skipped and 109 sent, the delta is 9.
    if (lastMoveSent_ && now - *lastMoveSent_ <= touchSamplingInterval_) return false;
    const pf::Point loc = touch.locationInView(this);
    if (!hasPrevRecordedTouchPoint_) {
        prevRecordedTouchPoint_ = loc;
        hasPrevRecordedTouchPoint_ = true;
        return true;
    }
    const pf::Point delta{loc.x - prevRecordedTouchPoint_.x, loc.y - prevRecordedTouchPoint_.y};
    // The send time is not stamped for a standstill, so the next real movement need not wait out
    // an interval.
    if (delta.x == 0 && delta.y == 0) return true;
    if (auto delegate = viewController_.lock()) delegate->trackpadDidMouseMovePoint(delta);
    prevRecordedTouchPoint_ = loc;
    lastMoveSent_ = now;
    lastMovePoint_ = loc;
    return true;
}

// --- Touch up --------------------------------------------------------------------------------

bool TrackpadView::withinTapSlop(pf::Point point) const { return withinSlop(point, touchDownPoint_, kTapSlop); }

// The state flags are reset only at the end, because the tap, drag and scroll-tap decisions on the
// way still read them.
void TrackpadView::touchesEnded(const pf::TouchSet& touches, const pf::Event& event) {
    if (touches.empty()) return;
    const pf::Point e = touches.front()->locationInView(this);
    const pf::TimeInterval now = event.timestamp();

    hasPrevRecordedTouchPoint_ = false;
    scrollCount_ = 0;
    allowAirMotion_ = false;
    if (!isTouchpadMode()) cancel(kEnableAirMotion);

    glowScratch_.clear();
    for (const auto& t : event.allTouches()) {
        // The event's list can still hold the fingers just lifted; they must not keep a highlight.
        if (std::find(touches.begin(), touches.end(), t) != touches.end()) continue;
        if (!isNoGlow(*t)) glowScratch_.push_back(t.get());
    }
    updateTouchLocations(glowScratch_);
    // Must come before heardTouches_ is asked. If the pointer finger lifted, this also ends a
    // force press and clears gotL_, so releaseButtonsAt does not send a second release.
    processEndedTouches(touches);
    // Fingers this view never heard of send it no lift: waiting on them would keep a button held.
    const bool noTouchLeft = heardTouches_.empty();

    // Two fingers lifted soon where they landed: a right click and nothing else.
    if (lastDoubleDown_ && now - *lastDoubleDown_ < kTwoFingerTapWindow && tapClickOn_ && withinTapSlop(e)) {
        sendClick(true, false);
        sendClick(false, false);
        // With the time cleared and allowSend_ off, the lift of the other finger makes neither a
        // second right click nor a left one.
        lastDoubleDown_.reset();
        allowSend_ = false;
        // A button one of the fingers pressed is not part of the tap: it goes up with them.
        releaseButtonsAt(e, noTouchLeft);
        return;
    }

    if (allowSend_ && !isScrolling_) {
        // Down at 3.00 on (50, 50) and up at 3.15 on (57, 44) is a tap: 0.15 is within 0.2, and 7
        // and 6 are within the slop of 9.
        const bool tap = lastTouchDownTime_ && now - *lastTouchDownTime_ <= kTapDuration && tapClickOn_ &&
                         withinTapSlop(e);
        if (hasLeftMouseDown_) {
            // Without a locked drag the button goes up with the finger. In a locked drag a tap
            // releases it at once, while any other lift leaves it down for one more second, in
            // which a new landing can carry the drag on.
            if (!dragLockOn_ || !isTapDragging_) {
                isTapDragging_ = false;
                hasLeftMouseDown_ = false;
                sendClick(false, true);
            } else if (tap) {
                sendLeftMouseUp();
            } else {
                after(kDragLockRelease, kSendLeftMouseUp, &TrackpadView::sendLeftMouseUp);
            }
        } else if (!gotR_ && tap) {
            // Withdrawn so that a quick second tap stays a click and is not followed by the press
            // of a drag.
            cancelTapLeftDown();
            hasPendingMouseDown_ = true;
            if (dragLockOn_ && isTapDragging_) {
                isTapDragging_ = false;
                sendClick(false, true);
            } else {
                initiateTapClick();
            }
        }
        if (!isTouchpadMode() && triggerRect_.contains(e)) playButtonSound(false);
    }
    // A finger lifted before the hold time never becomes a drag.
    if (noTouchLeft) cancelTapLeftDown();

    isMoving_ = false;
    // Needs isScrolling_ as the touch left it, so it must run before the reset below.
    scrollTapTest(now);
    releaseButtonsAt(e, noTouchLeft);

    scrollPad_->setSelected(false);
    leftMouseButton_->setSelected(false);
    rightMouseButton_->setSelected(false);
    allowSend_ = isScrolling_ = isScrollZooming_ = isPinchZooming_ = false;
    // Starts both the tap-and-drag window and the scroll pad's zoom window.
    lastTouchUpTime_ = now;
}

// A button goes up when a finger lifts inside its release area or when no finger is left. If its
// finger slid off and lifts elsewhere while another is down, the button stays held until a later
// lift meets one of the two conditions.
void TrackpadView::releaseButtonsAt(pf::Point point, bool noTouchLeft) {
    bool released = false;
    if ((leftButtonRect_.contains(point) || noTouchLeft) && gotL_) {
        setGestureRecognizersEnabled(true);
        sendClick(false, true);
        gotL_ = false;
        released = true;
    }
    if ((rightButtonRect_.contains(point) || noTouchLeft) && gotR_) {
        sendClick(false, false);
        gotR_ = false;
        released = true;
    }
    if (released) playButtonSound(false);
}

void TrackpadView::touchesCancelled(const pf::TouchSet& touches, const pf::Event&) {
    processEndedTouches(touches);
    clearTouchHighlights();
    // A recognizer took the fingers: the next touch must start a fresh sequence, or its tap
    // would be measured from a touch-down that never ended. Fingers still down that this
    // view never heard of send it no lift either.
    if (!heardTouches_.empty()) return;
    // Otherwise the hold timer could still press the button with no finger on the pad.
    cancelTapLeftDown();
    // No lift comes after a cancel: what the fingers held goes up now, not on some later touch.
    releaseButtonsAt({}, true);
    if (hasLeftMouseDown_) {
        // The queued release goes first, or the button would be released twice.
        cancelLeftMouseUp();
        sendLeftMouseUp();
    }
    isMoving_ = blockMove_ = false;
    allowSend_ = isScrolling_ = isScrollZooming_ = isPinchZooming_ = false;
    scrollPad_->setSelected(false);
    leftMouseButton_->setSelected(false);
    rightMouseButton_->setSelected(false);
}

void TrackpadView::processEndedTouches(const pf::TouchSet& touches) {
    for (const auto& touch : touches) {
        std::erase(heardTouches_, touch->identifier());
        // The address is dropped with the touch; a later touch at the same address would otherwise
        // get no highlight.
        std::erase(noGlowTouches_, touch.get());
        if (moveTouch_.lock() == touch) {
            stopTrackingTouches();
            moveTouch_.reset();
        }
    }
}

// --- Tap timers ------------------------------------------------------------------------------

void TrackpadView::initiateTapClick() {
    // Set for the short time until the queued release, so that a finger landing in between finds
    // the button down and takes over its release.
    hasLeftMouseDown_ = true;
    sendClick(true, true);
    after(kTapClickHold, kSendLeftMouseUp, &TrackpadView::sendLeftMouseUp);
}

void TrackpadView::sendLeftMouseUp() {
    trackpadImageView_->setAlpha(1.0);
    hasLeftMouseDown_ = false;
    // The drag this release ends is over: the next tap is a click again.
    isTapDragging_ = false;
    sendClick(false, true);
}

void TrackpadView::initiateTapLeftDown() {
    hasLeftMouseDown_ = true;
    isTapDragging_ = true;
    sendClick(true, true);
    isMoving_ = true;
    // Blocked moves recorded no base point, so the drag starts from where the finger is now,
    // without a jump for what it moved during the hold.
    blockMove_ = false;
}

void TrackpadView::cancelTapLeftDown() { cancel(kInitiateTapLeftDown); }
void TrackpadView::cancelLeftMouseUp() { cancel(kSendLeftMouseUp); }

void TrackpadView::enableAirMotion() { allowAirMotion_ = true; }

// --- Force click -----------------------------------------------------------------------------

void TrackpadView::startTrackingTouches() {
    // Further fingers land while the poll is running; a second chain of calls must not start
    // beside it.
    if (isTrackingTouches_) return;
    const auto touch = moveTouch_.lock();
    if (touchDownRadius_ < 0 && touch) touchDownRadius_ = touch->majorRadius();
    cancel(kTrackTouches);
    isTrackingTouches_ = true;
    trackTouches();
}

void TrackpadView::trackTouches() {
    const auto touch = moveTouch_.lock();
    // Ends the polling simply by not queuing the next call.
    if (!isTrackingTouches_ || !touch) return;
    // With a maximum of 6, the press starts above 3 and ends at 3 or below.
    if (touch->force() > kForceClickRatio * touch->maximumPossibleForce()) {
        // If the on-screen button already holds the left button, forcePressed_ stays false, and
        // easing the finger does not release what it did not press.
        if (!gotL_) {
            trackpadImageView_->setAlpha(kPressedBackgroundAlpha);
            leftMouseButtonDown();
            forcePressed_ = true;
        }
    } else if (forcePressed_) {
        leftMouseButtonUp();
    }
    // Polled by time because a finger can press harder without moving.
    after(kForcePoll, kTrackTouches, &TrackpadView::trackTouches);
}

void TrackpadView::stopTrackingTouches() {
    isTrackingTouches_ = false;
    cancel(kTrackTouches);
    touchDownRadius_ = -1.0;
    // No poll follows that could notice the finger easing off, so a force press has to be released
    // here.
    if (forcePressed_) leftMouseButtonUp();
}

void TrackpadView::leftMouseButtonDown() {
    setGestureRecognizersEnabled(false);
    gotL_ = true;
    sendClick(true, true);
    playButtonSound(true);
}

void TrackpadView::leftMouseButtonUp() {
    trackpadImageView_->setAlpha(1.0);
    setGestureRecognizersEnabled(true);
    sendClick(false, true);
    gotL_ = false;
    forcePressed_ = false;
    playButtonSound(false);
}

// --- Highlights ------------------------------------------------------------------------------

[[gnu::hot]] bool TrackpadView::isNoGlow(const pf::Touch& touch) const {
    return std::find(noGlowTouches_.begin(), noGlowTouches_.end(), &touch) != noGlowTouches_.end();
}

[[gnu::hot]] void TrackpadView::dispatchTouchEvent(const pf::TouchSet& touches) {
    glowScratch_.clear();
    for (const auto& touch : touches) {
        if (!isNoGlow(*touch)) glowScratch_.push_back(touch.get());
    }
    updateTouchLocations(glowScratch_);
}

void TrackpadView::clearTouchHighlights() {
    // An empty list removes every highlight and also tells the delegate that no touches are shown.
    glowScratch_.clear();
    updateTouchLocations(glowScratch_);
}

[[gnu::hot]] void TrackpadView::updateTouchLocations(const std::vector<const pf::Touch*>& touches) {
    // From here on there is one highlight per touch, which makes the shared index below valid.
    if (glowImages_.size() != touches.size()) matchHighlightCount(touches.size());
    for (std::size_t i = 0; i < touches.size(); ++i) {
        sizeHighlight(*glowImages_[i], *touches[i]);
        glowImages_[i]->setCenter(touches[i]->locationInView(this));
    }
    if (auto delegate = viewController_.lock()) delegate->hasTrackpadTouches(!glowImages_.empty());
}

// Only as fingers land or lift: kept out of the moves' path.
[[gnu::noinline]] void TrackpadView::matchHighlightCount(std::size_t count) {
    // Highlights belong to no particular finger: any may go, since the caller sizes and places the
    // remaining ones anew.
    while (glowImages_.size() > count) {
        glowImages_.back()->removeFromSuperview();
        glowImages_.pop_back();
    }
    if (glowImages_.size() == count) return;
    while (glowImages_.size() < count) {
        auto glow = std::make_shared<pf::ImageView>(pf::Rect{0, 0, kHighlightSide, kHighlightSide});
        glow->setImage(pf::Image::named(kTouchHighlightImage, pf::Screen::main().scale()));
        addSubview(glow);
        glowImages_.push_back(std::move(glow));
    }
    // New highlights are added on top of the other subviews and would cover the buttons.
    bringSubviewToFront(leftMouseButton_);
    bringSubviewToFront(rightMouseButton_);
}

[[gnu::hot]] void TrackpadView::sizeHighlight(pf::ImageView& glow, const pf::Touch& touch) const {
    double side = 0;
    if (hasForceTouch_.value_or(false)) {
        if (touch.maximumPossibleForce() <= 0) return;
        // Runs from 220 without pressure to 320 at full force; 3 of 6 gives 270.
        side = touch.force() / touch.maximumPossibleForce() * kForceHighlightRange + kForceHighlightBase;
    } else if (touch.majorRadius() > 0) {
        // A radius of 20 gives 240.
        side = touch.majorRadius() * 2 + kRadiusHighlightBase;
    } else {
        return;
    }
    glow.setBounds({0, 0, side, side});
}

// --- Role calls ------------------------------------------------------------------------------

void TrackpadView::sendClick(bool down, bool isLeft) const {
    // Without a delegate the click is dropped, while the callers' button flags change all the
    // same.
    if (auto delegate = viewController_.lock()) delegate->trackpadDidClickDown(down, isLeft);
}

void TrackpadView::playButtonSound(bool down) const {
    if (auto delegate = viewController_.lock()) delegate->playMouseButtonSoundDown(down);
}

} // namespace trevlin
