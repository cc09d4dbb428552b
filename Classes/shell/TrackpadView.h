#pragma once
// The full-screen touch surface of the trackpad screen. It turns touches into pointer
// moves (sampled, sent as deltas so nothing is lost between samples), taps and double taps,
// tap-and-drag with optional drag lock, the on-screen buttons, force clicks, two-finger
// right clicks, scrolling (scroll pad and two fingers), pinch zoom, the scroll-pad tap and
// the multi-finger swipes, taps, drag, pinch and spread.
//
// Moves, scrolls and clicks go to the delegate (the hub); zoom, scroll tap, gestures and
// the three-finger drag go to the protocol handler directly. Neither, nor the client, is
// owned (weak). Timers are delayed calls on the main run loop, so a ManualClock drives
// them. Main thread only.
//
// The pointer path (a moved finger to the delegate's trackpadDidMouseMovePoint) allocates
// nothing once the touch highlights exist: the filtered touch list is a reused buffer.
// The pointer, click and highlight rules live in TrackpadView.cpp, the scroll, zoom and
// multi-finger rules in TrackpadViewGestures.cpp, the layout in TrackpadViewLayout.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/values/Geometry.h"
#include "platform/ui/View.h"

namespace pf {
class GestureRecognizerDelegate;
class ImageView;
class PanGestureRecognizer;
class SwipeGestureRecognizer;
class TapGestureRecognizer;
class Touch;
} // namespace pf

namespace trevlin {

class Client;
class CorvaneProtocolHandler;
class SelectableImageView;
class TrackpadDelegate;

class TrackpadView final : public pf::View {
public:
    static std::shared_ptr<TrackpadView> create(pf::Rect frame);

    void setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> handler, std::weak_ptr<Client> client);
    std::shared_ptr<Client> getClient() const;
    void setViewController(std::weak_ptr<TrackpadDelegate> viewController);

    // Moves closer together than this (seconds) are merged into the next one. Never taken
    // below ShellSettings::kMinSamplingInterval, so a top-of-range frequency still merges.
    void setSamplingInterval(pf::TimeInterval seconds);
    // Height of the keyboard surface below the pad (0: none); lays the pad out again.
    void setBottomViewHeight(double height);
    bool isKeyboardControllerVisible() const;
    // Lays the pad out for the current orientation.
    void setViewHorizontal(bool horizontal);
    // Re-reads the trackpad settings and rebuilds the gesture recognizers.
    void updatePrefsForView();
    // Adds `view` (the media panel) under the buttons, scroll pad and arrows.
    void addToMainView(const std::shared_ptr<pf::View>& view);

    bool isLeftMouseButtonDown() const;
    bool isRightMouseButtonDown() const;

    // --- Further members
    // The interval in force after the minimum was applied.
    pf::TimeInterval samplingInterval() const { return touchSamplingInterval_; }
    // Toggles the air (motion) mode, stores it under PadInAirMode and lays the pad out again.
    void swapInputType();
    // One-button alerts: empty title (msgBox) or "Tip" (displayTip), button "OK".
    void msgBox(const std::string& text);
    void displayTip(const std::string& text);
    // The move area and the fixed release areas of the current layout (view coordinates).
    pf::Rect triggerRect() const { return triggerRect_; }
    pf::Rect leftButtonRect() const { return leftButtonRect_; }
    pf::Rect rightButtonRect() const { return rightButtonRect_; }
    pf::Rect scrollRect() const { return scrollRect_; }
    const std::shared_ptr<SelectableImageView>& leftMouseButton() const { return leftMouseButton_; }
    const std::shared_ptr<SelectableImageView>& rightMouseButton() const { return rightMouseButton_; }
    const std::shared_ptr<SelectableImageView>& scrollPad() const { return scrollPad_; }
    // The highlight image views on show, one per highlighted finger.
    const std::vector<std::shared_ptr<pf::ImageView>>& touchHighlights() const { return glowImages_; }
    // Null when three-finger swipes are on (no three-finger drag then).
    const std::shared_ptr<pf::PanGestureRecognizer>& threeFingerPanRecognizer() const {
        return threeFingerPanRecognizer_;
    }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;

    // Timings and distances of the touch rules (seconds, points).
    static constexpr pf::TimeInterval kTapDuration = 0.2;
    static constexpr pf::TimeInterval kTapDragWindow = 0.3;
    static constexpr pf::TimeInterval kTapHoldDelay = 0.4;
    static constexpr pf::TimeInterval kTapClickHold = 0.05;
    static constexpr pf::TimeInterval kDragLockRelease = 1.0;
    static constexpr pf::TimeInterval kTwoFingerTapWindow = 0.6;
    static constexpr pf::TimeInterval kMoveContinuation = 1.0;
    static constexpr pf::TimeInterval kForcePoll = 0.1;
    static constexpr pf::TimeInterval kAirMotionDelay = 0.2;
    static constexpr pf::TimeInterval kDoubleDownSettle = 0.1;
    static constexpr pf::TimeInterval kScrollTapWindow = 0.25;
    static constexpr pf::TimeInterval kScrollTapDelay = 0.35;
    static constexpr pf::TimeInterval kScrollZoomWindow = 0.2;
    static constexpr pf::TimeInterval kThreeFingerTapDelay = 0.5;
    static constexpr int kTapSlop = 9;
    static constexpr double kMoveContinuationDistance = 25;
    static constexpr double kForceClickRatio = 0.5;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    TrackpadView(Key, pf::Rect frame);
    ~TrackpadView() override;

private:
    using Time = std::optional<pf::TimeInterval>;

    // --- Set-up and layout (TrackpadViewLayout.cpp)
    void initView();
    void updateView();
    void layoutHorizontal(double width, double height);
    void layoutVertical(double width, double height);
    void layoutButtonsAndArrows(double width, double height);
    double getButtonY() const;
    bool isTouchpadMode() const;

    // --- Pointer, buttons, taps (TrackpadView.cpp)
    bool isCurrentlyMovingWithPoint(pf::Point point) const;
    // The one-finger pointer move; true when the touches are to be highlighted.
    bool pointerMove(const std::shared_ptr<pf::Touch>& moved);
    bool withinTapSlop(pf::Point point) const;
    void releaseButtonsAt(pf::Point point, bool noTouchLeft);
    void processEndedTouches(const pf::TouchSet& touches);
    void initiateTapClick();
    void sendLeftMouseUp();
    void initiateTapLeftDown();
    void cancelTapLeftDown();
    void cancelLeftMouseUp();
    void startTrackingTouches();
    void stopTrackingTouches();
    void trackTouches();
    void leftMouseButtonDown();
    void leftMouseButtonUp();
    void enableAirMotion();
    void dispatchTouchEvent(const pf::TouchSet& touches);
    void updateTouchLocations(const std::vector<const pf::Touch*>& touches);
    // One highlight for each of `count` touches, on top of all but the buttons.
    void matchHighlightCount(std::size_t count);
    void sizeHighlight(pf::ImageView& glow, const pf::Touch& touch) const;
    void clearTouchHighlights();
    bool isNoGlow(const pf::Touch& touch) const;
    void sendClick(bool down, bool isLeft) const;
    void playButtonSound(bool down) const;
    void after(pf::TimeInterval delay, const char* name, void (TrackpadView::*method)());
    void cancel(const char* name);

    // --- Scroll, zoom, multi-finger (TrackpadViewGestures.cpp)
    void configureGestures();
    void setGestureRecognizersEnabled(bool enabled);
    void scrollPadTouchDown(const pf::Touch& touch);
    void scrollTapTest(pf::TimeInterval liftedAt);
    void initiateScrollTap();
    void cancelScrollTap();
    void sendScrollTap();
    // Whether a moved event is for the multi-finger rules: more than one finger, or a
    // gesture of several still going on.
    bool isMultiFingerMove(const pf::Event& event) const;
    // The multi-finger rules of a moved event; true when they handled it.
    bool multiFingerMoved(const pf::TouchSet& touches, const pf::Event& event);
    void classifyTwoFingers(const pf::Event& event);
    void classifyThreeFingers(const pf::Event& event);
    void threeFingerPinchStep();
    void scrollBy(const pf::Touch& touch);
    void sendGesture(std::string_view name);
    void fourFingerSwipeRightRecognized(pf::SwipeGestureRecognizer& recognizer);
    void fourFingerSwipeLeftRecognized(pf::SwipeGestureRecognizer& recognizer);
    void fourFingerSwipeUpRecognized(pf::SwipeGestureRecognizer& recognizer);
    void fourFingerSwipeDownRecognized(pf::SwipeGestureRecognizer& recognizer);
    void threeFingerSingleTapRecognized(pf::TapGestureRecognizer& recognizer);
    void threeFingerSingleTapFired();
    void threeFingerDoubleTapRecognized(pf::TapGestureRecognizer& recognizer);
    void twoFingerDoubleTapRecognized(pf::TapGestureRecognizer& recognizer);
    void threeFingerPanRecognized(pf::PanGestureRecognizer& recognizer);

    // Collaborators (not owned).
    std::weak_ptr<TrackpadDelegate> viewController_;
    std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::weak_ptr<Client> client_;

    // Subviews.
    std::shared_ptr<pf::ImageView> trackpadImageView_;
    std::shared_ptr<pf::View> contentView_;
    std::shared_ptr<SelectableImageView> leftMouseButton_;
    std::shared_ptr<SelectableImageView> rightMouseButton_;
    std::shared_ptr<SelectableImageView> scrollPad_;
    std::shared_ptr<pf::ImageView> horizontalToolbarTop_;
    std::shared_ptr<pf::ImageView> scrollArrowUp_;
    std::shared_ptr<pf::ImageView> scrollArrowDown_;
    std::shared_ptr<pf::PanGestureRecognizer> threeFingerPanRecognizer_;
    // Lets the multi-finger recognizers work side by side (a single tap must not end a double).
    std::shared_ptr<pf::GestureRecognizerDelegate> recognizerArbiter_;
    std::vector<const pf::Touch*> noGlowTouches_;  // identities only; never dereferenced
    // The fingers delivered to this view and not yet ended: the others in an event's
    // allTouches() never reach it, so no lift of theirs comes here.
    std::vector<std::uint64_t> heardTouches_;
    std::vector<std::shared_ptr<pf::ImageView>> glowImages_;
    // Reused so that highlighting a move allocates nothing; the event holds the touches.
    std::vector<const pf::Touch*> glowScratch_;

    // Settings mirror.
    bool dragLockOn_ = false;
    bool tapClickOn_ = false;
    bool pinchToZoomOn_ = false;
    bool scrollDirectionNatural_ = false;
    bool threeFingerSwipe_ = false;

    // Geometry.
    double bottomViewHeight_ = 0;
    bool horizontal_ = false;
    pf::Rect triggerRect_;
    pf::Rect leftButtonRect_;
    pf::Rect rightButtonRect_;
    pf::Rect scrollRect_;

    // Pointer and click state.
    std::weak_ptr<pf::Touch> moveTouch_;  // the one finger that moves the pointer
    pf::Point touchDownPoint_;
    pf::Point prevRecordedTouchPoint_;
    bool hasPrevRecordedTouchPoint_ = false;  // any point is one, (0, 0) too
    pf::Point lastMovePoint_;
    Time lastMoveSent_;
    Time lastDown_;
    Time lastDoubleDown_;
    Time lastTouchDownTime_;
    Time lastTouchUpTime_;
    pf::TimeInterval touchSamplingInterval_;
    bool allowSend_ = false;
    bool isMoving_ = false;
    bool blockMove_ = false;
    bool hasLeftMouseDown_ = false;
    bool isTapDragging_ = false;
    bool hasPendingMouseDown_ = false;
    bool gotL_ = false;
    bool gotR_ = false;
    bool accelMode_ = false;
    bool allowAirMotion_ = false;
    std::optional<bool> hasForceTouch_;
    bool isTrackingTouches_ = false;
    bool forcePressed_ = false;  // the held left button came from a force click
    double touchDownRadius_ = -1.0;

    // Scroll, zoom and multi-finger state.
    bool isScrolling_ = false;
    bool isPinchZooming_ = false;
    bool isScrollZooming_ = false;
    bool pendingScrollTap_ = false;
    int scrollCount_ = 0;
    int scrollDistanceX_ = 0;
    int scrollDistanceY_ = 0;
    int threeFingerPinchDistance_ = 0;
    double threeFingerPinchAmount_ = 0;
    bool threeFingerPinchSent_ = false;
    bool threeFingerSpreadSent_ = false;
    bool isThreeFingerPinching_ = false;
    std::optional<double> twoFingerDistanceChange_;  // this event's, when two fingers are down
    pf::Point prevThreeFingerPanningPoint_;
    bool hasPrevThreeFingerPanningPoint_ = false;
};

} // namespace trevlin
