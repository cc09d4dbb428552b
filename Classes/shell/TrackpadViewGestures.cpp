// The trackpad's rules for everything that is not a one-finger pointer move or click: the
// scroll pad, two-finger scrolling, pinch zoom, zoom by scroll pad, the scroll-pad tap, the
// multi-finger swipes, taps, drag, pinch and spread.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/codec/CommandWords.h"
#include "Classes/shell/SelectableImageView.h"
#include "Classes/shell/TrackpadDelegate.h"
#include "Classes/shell/TrackpadView.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/SwipeGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Touch.h"

namespace trevlin {

namespace {

// Two fingers whose distance changes by this much or more in one event pinch, not scroll.
constexpr double kPinchDistance = 10;
// Each of three fingers must move more than this on some axis to count as pinching...
constexpr double kThreeFingerMinMove = 3;
// ...and one of their distances must change by more than this.
constexpr double kThreeFingerMinChange = 8;
// The three-finger pinch amounts add up to this before a pinch or spread is sent.
constexpr int kThreeFingerPinchStep = 6;
// Every this many scroll events one scroll sound plays.
constexpr int kScrollSoundEvery = 10;
// Three-finger drag changes of this many points or less are dropped.
constexpr double kPanMinStep = 1;

constexpr const char* kSendScrollTap = "sendScrollTap";
constexpr const char* kThreeFingerSingleTap = "threeFingerSingleTapRecognized";

// The recognizers tell their gestures apart by finger count and taps, so none of them has to
// make another fail: a three-finger single tap must leave the double tap possible.
class SideBySide final : public pf::GestureRecognizerDelegate {
public:
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(pf::GestureRecognizer&,
                                                                             pf::GestureRecognizer&) override {
        return true;
    }
};

double distance(pf::Point a, pf::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

struct Motion {
    pf::Point loc;
    pf::Point prev;
    double dx() const { return loc.x - prev.x; }
    double dy() const { return loc.y - prev.y; }
};

Motion motionOf(const pf::Touch& touch, const pf::View* view) {
    return {touch.locationInView(view), touch.previousLocationInView(view)};
}

} // namespace

// --- Recognizers -----------------------------------------------------------------------------

void TrackpadView::configureGestures() {
    const auto existing = gestureRecognizers();
    for (const auto& recognizer : existing) removeGestureRecognizer(recognizer);
    if (!recognizerArbiter_) recognizerArbiter_ = std::make_shared<SideBySide>();
    const std::size_t swipeFingers = threeFingerSwipe_ ? 3 : 4;
    const auto self = sharedAs<TrackpadView>();

    auto add = [&](const std::shared_ptr<pf::GestureRecognizer>& recognizer) {
        recognizer->setDelegate(recognizerArbiter_);
        addGestureRecognizer(recognizer);
    };
    auto swipe = [&](unsigned direction, void (TrackpadView::*action)(pf::SwipeGestureRecognizer&)) {
        auto recognizer = std::make_shared<pf::SwipeGestureRecognizer>();
        recognizer->setDirection(direction);
        recognizer->setNumberOfTouchesRequired(swipeFingers);
        recognizer->addTarget(self, action);
        add(recognizer);
    };
    auto tap = [&](std::size_t taps, std::size_t fingers, void (TrackpadView::*action)(pf::TapGestureRecognizer&)) {
        auto recognizer = std::make_shared<pf::TapGestureRecognizer>();
        recognizer->setNumberOfTapsRequired(taps);
        recognizer->setNumberOfTouchesRequired(fingers);
        recognizer->addTarget(self, action);
        add(recognizer);
    };

    swipe(pf::SwipeDirectionRight, &TrackpadView::fourFingerSwipeRightRecognized);
    swipe(pf::SwipeDirectionLeft, &TrackpadView::fourFingerSwipeLeftRecognized);
    swipe(pf::SwipeDirectionUp, &TrackpadView::fourFingerSwipeUpRecognized);
    swipe(pf::SwipeDirectionDown, &TrackpadView::fourFingerSwipeDownRecognized);
    tap(2, 3, &TrackpadView::threeFingerDoubleTapRecognized);
    threeFingerPanRecognizer_.reset();
    if (swipeFingers == 4) {
        threeFingerPanRecognizer_ = std::make_shared<pf::PanGestureRecognizer>();
        threeFingerPanRecognizer_->setMinimumNumberOfTouches(3);
        threeFingerPanRecognizer_->setMaximumNumberOfTouches(3);
        threeFingerPanRecognizer_->addTarget(self, &TrackpadView::threeFingerPanRecognized);
        add(threeFingerPanRecognizer_);
    }
    tap(2, 2, &TrackpadView::twoFingerDoubleTapRecognized);
    tap(1, 3, &TrackpadView::threeFingerSingleTapRecognized);
}

void TrackpadView::setGestureRecognizersEnabled(bool enabled) {
    if (threeFingerPanRecognizer_) threeFingerPanRecognizer_->setEnabled(enabled);
}

void TrackpadView::sendGesture(std::string_view name) {
    if (auto handler = handler_.lock()) handler->sendGesture(name);
}

void TrackpadView::fourFingerSwipeRightRecognized(pf::SwipeGestureRecognizer&) {
    sendGesture(scrollDirectionNatural_ ? CommandWords::kSwipeLeft : CommandWords::kSwipeRight);
    clearTouchHighlights();
}

void TrackpadView::fourFingerSwipeLeftRecognized(pf::SwipeGestureRecognizer&) {
    sendGesture(scrollDirectionNatural_ ? CommandWords::kSwipeRight : CommandWords::kSwipeLeft);
    clearTouchHighlights();
}

void TrackpadView::fourFingerSwipeUpRecognized(pf::SwipeGestureRecognizer&) {
    sendGesture(CommandWords::kSwipeUp);
    clearTouchHighlights();
}

void TrackpadView::fourFingerSwipeDownRecognized(pf::SwipeGestureRecognizer&) {
    sendGesture(CommandWords::kSwipeDown);
    clearTouchHighlights();
}

void TrackpadView::threeFingerSingleTapRecognized(pf::TapGestureRecognizer& recognizer) {
    // The second tap of a double tap is the double tap's alone, whichever recognizer hears
    // of it first; the first is held back so that the double tap can take its place.
    const bool repeated = std::any_of(recognizer.touches().begin(), recognizer.touches().end(),
                                      [](const auto& touch) { return touch->tapCount() > 1; });
    if (isTouchpadMode() && !repeated) after(kThreeFingerTapDelay, kThreeFingerSingleTap, &TrackpadView::threeFingerSingleTapFired);
    clearTouchHighlights();
}

void TrackpadView::threeFingerSingleTapFired() { sendGesture(CommandWords::kThreeFingerSingleTap); }

void TrackpadView::threeFingerDoubleTapRecognized(pf::TapGestureRecognizer&) {
    cancel(kThreeFingerSingleTap);
    if (isTouchpadMode()) sendGesture(CommandWords::kThreeFingerDoubleTap);
    clearTouchHighlights();
}

void TrackpadView::twoFingerDoubleTapRecognized(pf::TapGestureRecognizer&) {
    if (isTouchpadMode()) sendGesture(CommandWords::kTwoFingerDoubleTap);
    clearTouchHighlights();
}

void TrackpadView::threeFingerPanRecognized(pf::PanGestureRecognizer& recognizer) {
    const auto handler = handler_.lock();
    switch (recognizer.state()) {
    case pf::GestureRecognizerState::Began:
        hasPrevThreeFingerPanningPoint_ = false;
        if (handler) handler->sendMouseClickDown(true, true, "");
        break;
    case pf::GestureRecognizerState::Changed: {
        if (recognizer.numberOfTouches() == 0) return;
        const pf::Point t = recognizer.translationInView(this);
        const pf::Point& stored = prevThreeFingerPanningPoint_;
        if (hasPrevThreeFingerPanningPoint_) {
            const pf::Point d{t.x - stored.x, t.y - stored.y};
            if ((std::abs(d.x) > kPanMinStep || std::abs(d.y) > kPanMinStep) && handler) {
                handler->sendMouseMoveX(static_cast<float>(d.x), static_cast<float>(d.y), false);
            }
        }
        prevThreeFingerPanningPoint_ = t;
        hasPrevThreeFingerPanningPoint_ = true;
        break;
    }
    // Cancelled comes only after Began, whose button down it lets go: a layout change that
    // rebuilds the recognizers cuts a drag short.
    case pf::GestureRecognizerState::Ended:
    case pf::GestureRecognizerState::Cancelled:
        if (handler) handler->sendMouseClickDown(false, true, "");
        break;
    default:
        break;
    }
    clearTouchHighlights();
}

// --- Scroll pad and scroll tap ---------------------------------------------------------------

void TrackpadView::scrollPadTouchDown(const pf::Touch& touch) {
    if (lastTouchUpTime_ && touch.timestamp() - *lastTouchUpTime_ <= kScrollZoomWindow && pendingScrollTap_) {
        // Back on the pad right after a tap: this touch zooms instead of clicking.
        isScrollZooming_ = true;
        cancelScrollTap();
    }
    scrollCount_ = scrollDistanceX_ = scrollDistanceY_ = 0;
    isScrolling_ = true;
    scrollPad_->setSelected(true);
    noGlowTouches_.push_back(&touch);
}

void TrackpadView::scrollTapTest(pf::TimeInterval liftedAt) {
    if (isScrolling_ && lastDown_ && liftedAt - *lastDown_ < kScrollTapWindow && scrollDistanceX_ <= 1 &&
        scrollDistanceY_ <= 1 && !pendingScrollTap_) {
        initiateScrollTap();
    }
}

void TrackpadView::initiateScrollTap() {
    cancel(kSendScrollTap);
    pendingScrollTap_ = true;
    after(kScrollTapDelay, kSendScrollTap, &TrackpadView::sendScrollTap);
}

void TrackpadView::cancelScrollTap() {
    pendingScrollTap_ = false;
    cancel(kSendScrollTap);
}

void TrackpadView::sendScrollTap() {
    if (auto handler = handler_.lock()) handler->sendScrollTap();
    pendingScrollTap_ = false;
}

// --- Multi-finger moves ----------------------------------------------------------------------

// The fingers and states multiFingerMoved acts on: a rule added there that acts on a state of
// its own adds it here too.
[[gnu::hot]] bool TrackpadView::isMultiFingerMove(const pf::Event& event) const {
    return event.allTouches().size() >= 2 || isThreeFingerPinching_ || isPinchZooming_ || isScrolling_;
}

// Kept out of the pointer's path, which only asks isMultiFingerMove.
[[gnu::noinline]] bool TrackpadView::multiFingerMoved(const pf::TouchSet& touches, const pf::Event& event) {
    const auto& all = event.allTouches();
    twoFingerDistanceChange_.reset();
    if (isTouchpadMode() && all.size() >= 2 && !gotL_ && !gotR_) {
        // Fingers that landed together settle before they count.
        if (lastDoubleDown_ && event.timestamp() - *lastDoubleDown_ < kDoubleDownSettle) return true;
        if (all.size() == 2) {
            classifyTwoFingers(event);
        } else {
            classifyThreeFingers(event);
        }
    }

    // The first finger's motion is worked out only by the rules that use it: a pointer move
    // passes through here on every event.
    const pf::Touch& first = *touches.front();
    if (isThreeFingerPinching_) {
        if (all.size() >= 3) threeFingerPinchStep();
    } else if (isScrollZooming_ && isScrolling_) {
        if (const auto handler = handler_.lock()) handler->sendMouseZoom(static_cast<int>(motionOf(first, this).dy()));
    } else if (isPinchZooming_) {
        // No amount exists unless exactly two fingers are down.
        const auto handler = handler_.lock();
        if (twoFingerDistanceChange_ && handler) handler->sendMouseZoom(static_cast<int>(*twoFingerDistanceChange_));
    } else if (isScrolling_) {
        if (first.previousLocationInView(this).x == -1) return true;
        scrollBy(first);
    } else {
        return false;
    }
    dispatchTouchEvent(all);
    return true;
}

void TrackpadView::classifyTwoFingers(const pf::Event& event) {
    const Motion t1 = motionOf(*event.allTouches()[0], this);
    const Motion t2 = motionOf(*event.allTouches()[1], this);
    const double change = distance(t1.loc, t2.loc) - distance(t1.prev, t2.prev);
    twoFingerDistanceChange_ = change;
    if (isScrolling_ || isPinchZooming_) return;
    const bool together = (t1.dy() > 0 && t2.dy() > 0) || (t1.dy() < 0 && t2.dy() < 0) ||
                          (t1.dx() > 0 && t2.dx() > 0) || (t1.dx() < 0 && t2.dx() < 0);
    if ((together && std::abs(change) < kPinchDistance) || !pinchToZoomOn_) {
        scrollCount_ = 0;
        isScrolling_ = true;
        isPinchZooming_ = false;
    } else {
        isPinchZooming_ = true;
        isScrolling_ = false;
    }
}

void TrackpadView::classifyThreeFingers(const pf::Event& event) {
    const Motion t1 = motionOf(*event.allTouches()[0], this);
    const Motion t2 = motionOf(*event.allTouches()[1], this);
    const Motion t3 = motionOf(*event.allTouches()[2], this);
    for (const Motion* m : {&t1, &t2, &t3}) {
        if (std::abs(m->dx()) <= kThreeFingerMinMove && std::abs(m->dy()) <= kThreeFingerMinMove) return;
    }
    const double d12 = distance(t1.loc, t2.loc) - distance(t1.prev, t2.prev);
    const double d13 = distance(t1.loc, t3.loc) - distance(t1.prev, t3.prev);
    const double d23 = distance(t2.loc, t3.loc) - distance(t2.prev, t3.prev);
    if (std::abs(d12) <= kThreeFingerMinChange && std::abs(d13) <= kThreeFingerMinChange &&
        std::abs(d23) <= kThreeFingerMinChange) {
        return;
    }
    isThreeFingerPinching_ = true;
    double amount = d12;
    if (std::abs(d13) > std::abs(amount)) amount = d13;
    if (std::abs(d23) > std::abs(amount)) amount = d23;
    threeFingerPinchAmount_ = amount;
}

void TrackpadView::threeFingerPinchStep() {
    if (std::abs(threeFingerPinchDistance_) < kThreeFingerPinchStep) {
        threeFingerPinchDistance_ += static_cast<int>(threeFingerPinchAmount_);
        return;
    }
    // Each direction goes out once until the other one has been sent.
    if (threeFingerPinchAmount_ < 0) {
        if (!threeFingerPinchSent_) {
            sendGesture(CommandWords::kPinch);
            threeFingerSpreadSent_ = false;
            threeFingerPinchSent_ = true;
        }
    } else if (!threeFingerSpreadSent_) {
        sendGesture(CommandWords::kSpread);
        threeFingerSpreadSent_ = true;
        threeFingerPinchSent_ = false;
    }
    threeFingerPinchDistance_ = 0;
}

void TrackpadView::scrollBy(const pf::Touch& touch) {
    const Motion m = motionOf(touch, this);
    const int dx = static_cast<int>(m.dx());
    const int dy = static_cast<int>(m.dy());
    const int sign = scrollDirectionNatural_ ? -1 : 1;
    const auto delegate = viewController_.lock();
    if (delegate) delegate->trackpadDidScrollX(dx * sign, dy * sign);
    scrollDistanceX_ += std::abs(dx);
    scrollDistanceY_ += std::abs(dy);
    if (++scrollCount_ < kScrollSoundEvery) return;
    scrollCount_ = 0;
    if (delegate) delegate->playMouseScrollSound();
}

} // namespace trevlin
