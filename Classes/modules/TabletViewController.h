#pragma once
// The drawing tablet: a full-screen surface that turns touches, pen pressure and pen buttons
// into pen samples ("TABLET") and tells the computer the surface's aspect and a workspace
// scale ("TABLETWORKSPACE"), all through the protocol handler.
//
// The surface (TabletViewController.cpp, ...Taps.cpp) keeps the location, the pressure model,
// the sample throttle, tap-to-click, the pinch and the highlight. One pen driver, chosen by
// StylusTypeID at each appearance, feeds it (...Drivers.cpp): the finger with force, the
// Quill SDK's shared manager (not owned) or the Kestrel manager made with this screen as
// delegate (owned); the other types have empty drivers. Choosing another type stops the old
// driver (the Quill SDK is disabled again).
//
// The hub (host, held weakly) makes it once through HubSurfaceFactories::tablet, marks it
// shown and presents it; the close button asks the host to hide it. Main thread only: the
// SDKs' delegate calls and notifications, the 0.1 s polling timers and the tap delays all
// arrive on the main run loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/modules/TabletView.h"
#include "Classes/roles/ModalSurface.h"
#include "Classes/roles/ModalSurfaceHosts.h"
#include "NWKestrelManager/NWKestrelDelegate.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Timer.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "quill/QuillPalmRejectionDelegate.h"
#include "quill/QuillShortcut.h"

namespace pf {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
class LongPressGestureRecognizer;
class PanGestureRecognizer;
class PinchGestureRecognizer;
class Touch;
}

namespace quill {
class QuillStylusManager;
class QuillTouch;
}

namespace kestrel {
class NWKestrelManager;
}

namespace trevlin {

class CorvaneProtocolHandler;

class TabletViewController final : public pf::ViewController,
                                   public ModalSurface,
                                   public TabletViewDelegate,
                                   public pf::GestureRecognizerDelegate,
                                   public quill::QuillPalmRejectionDelegate,
                                   public quill::QuillShortcutTarget,
                                   public kestrel::NWKestrelDelegate {
    struct Key {};

public:
    enum StylusType : int { kFinger = 0, kJaJa = 1, kQuill = 2, kKestrel = 3, kWacom = 4, kPencil = 5 };

    static constexpr const char* kWorkspaceScaleKey = "TabletWorkspaceScale";
    static constexpr float kMinWorkspaceScale = 0.3f;
    static constexpr float kMaxWorkspaceScale = 0.95f;
    static constexpr pf::TimeInterval kSampleInterval = 0.01;
    static constexpr pf::TimeInterval kPollingInterval = 0.1;
    static constexpr pf::TimeInterval kDoubleTapWindow = 0.3;
    static constexpr pf::TimeInterval kTapHoldDelay = 0.4;
    static constexpr pf::TimeInterval kTapMaxDuration = 0.2;
    static constexpr pf::TimeInterval kClickReleaseDelay = 0.05;
    static constexpr int kTapSlop = 9;
    static constexpr double kAccessoryHeight = 44;
    static constexpr double kDefaultHighlightDiameter = 160;
    static constexpr float kQuillMaxPressure = 2047.0f;
    static constexpr const char* kCloseLabel = "Close Tablet";
    static constexpr const char* kMouseLabel = "Tablet Mouse";
    static constexpr const char* kLightGreen = "ConnectionLightGreen.png";
    static constexpr const char* kLightRed = "ConnectionLightRed.png";
    // Selectors of the pen-button shortcuts.
    static constexpr const char* kButtonOneSelector = "QuillButtonOneChangedValue";
    static constexpr const char* kButtonTwoSelector = "QuillButtonTwoChangedValue";

    static std::shared_ptr<TabletViewController> create(std::weak_ptr<TabletHost> host,
                                                        std::weak_ptr<CorvaneProtocolHandler> handler);
    TabletViewController(Key, std::weak_ptr<TabletHost> host, std::weak_ptr<CorvaneProtocolHandler> handler);
    ~TabletViewController() override;

    // --- ModalSurface, the hub
    std::shared_ptr<pf::ViewController> viewController() override { return sharedAs<TabletViewController>(); }
    // Shown from its appearance until it has gone (the hub presents it).
    bool isShowing() const { return isShowing_; }
    void setIsShowing(bool showing) { isShowing_ = showing; }
    // The trackpad's click calls.
    void sendMouseClickDown(bool down, bool isLeft);

    // --- Life cycle
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool) override {
        setIsShowing(true);
        surfaceOpen_ = true;
    }
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool) override { setIsShowing(false); }
    void closeButtonClicked();
    void mouseButtonDown() { isMouseMode_ = true; }
    void mouseButtonUp() { isMouseMode_ = false; }

    // --- Surface operations the pen drivers use
    void setCurrentLocation(pf::Point location);
    void sendTouchDown();
    void sendTouchMoved();
    void sendTouchUp();
    void setPressure(float raw) { setPressureRaw(raw, false); }
    void sendPressure(float raw) { setPressureRaw(raw, true); }
    void setButtonDown(bool down, int index);
    void toggleButtonOneDown();
    void toggleButtonTwoDown();
    float getAdjustedPressure() const;
    void stylusHasSignal(bool signal);
    void usePanGesture(bool use);
    void disableConflictingGestures();
    void enableConflictingGestures();
    void updateView();

    // --- Touches of the surface and its recognizers
    void tabletTouchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void tabletTouchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void tabletTouchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void tabletTouchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;
    void handleTapGesture(pf::LongPressGestureRecognizer& recognizer);
    void handlePanGesture(pf::PanGestureRecognizer& recognizer);
    void handlePinch(pf::PinchGestureRecognizer& recognizer);
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(pf::GestureRecognizer& first,
                                                                             pf::GestureRecognizer& second) override;

    // --- Pen drivers and status
    void loadSettings();
    void startStylusTracking();
    void stopStylusTracking();
    void cleanUpStylus();

    void quillStylusTouchBegan(const quill::QuillTouchSet& touches) override;
    void quillStylusTouchMoved(const quill::QuillTouchSet& touches) override;
    void quillStylusTouchEnded(const quill::QuillTouchSet& touches) override;
    void quillStylusTouchCancelled(const quill::QuillTouchSet& touches) override;
    void quillSuggestsToDisableGestures() override { disableConflictingGestures(); }
    void quillSuggestsToEnableGestures() override { enableConflictingGestures(); }
    bool respondsToSelector(const std::string& selector) const override;
    void performSelector(const std::string& selector, pf::Timer* timer) override;

    void kestrelManagerDidDiscoverNewPenWithName(const Manager&, const Pen& pen, const std::string& name) override;
    void kestrelManagerWillConnectPen(const Manager&, const Pen&) override;
    void kestrelManagerDidConnectPen(const Manager&, const Pen& pen) override;
    void kestrelManagerDidDisconnectPen(const Manager&, const Pen&) override;
    void kestrelManagerDidChangePressureWithoutMovingForPen(const Manager&, const Event& event, const Pen&) override;
    void kestrelManagerDidChangePressureForPen(const Manager&, const Event& event, const Pen&) override;
    void kestrelManagerDidChangeTouchTypeForPen(const Manager&, const Event& event, const Pen&) override;
    void kestrelManagerDidDetectButtonDownForPen(const Manager&, const Event& event, const Pen& pen) override;
    void kestrelManagerDidDetectButtonUpForPen(const Manager&, const Event& event, const Pen& pen) override;
    void kestrelManagerDidDetectTipUpForPen(const Manager&, const Event& event, const Pen& pen) override;
    void kestrelManagerDidDetectLowBatteryForPen(const Manager&, const Pen&) override;
    void kestrelManagerDidSuggestDisablingGesturesForRegisteredViews(const Manager&) override;
    void kestrelManagerDidSuggestEnablingGesturesForRegisteredViews(const Manager&) override;

    // --- What the screen shows and holds
    int stylusType() const { return stylusType_; }
    const std::string& stylusStatus() const { return stylusStatus_; }
    // The loading box's text; empty while no box is up.
    std::string loadingStatusText() const;
    const std::string& connectionLightImage() const { return connectionLightImage_; }
    const std::string& statusTagImage() const { return statusTagImage_; }
    float workspaceScale() const { return workspaceScale_; }
    bool hasForceTouch() const { return hasForceTouch_; }
    bool isTouching() const { return isTouching_; }
    const std::shared_ptr<TabletView>& tabletView() const { return tabletView_; }
    const std::shared_ptr<pf::ImageView>& touchHighlight() const { return touchHighlight_; }
    const std::shared_ptr<pf::PinchGestureRecognizer>& pinchGesture() const { return pinchGesture_; }
    const std::shared_ptr<kestrel::NWKestrelManager>& kestrelManager() const { return kestrelManager_; }
    // The Quill driver's pressure polling; null while it does not run.
    const std::shared_ptr<pf::Timer>& quillPollingTimer() const { return quillPollingTimer_; }
    // Its tick: the SDK's pressure, sent when it changed.
    void quillPollingTimerTick(pf::Timer&);

private:
    void setPressureRaw(float raw, bool sendsData);
    void sendCurrentTabletData(bool throttled);
    // Whether a throttled send may go now (marks the time when it may).
    bool passesThrottle();
    void sendWorkspace(float scale, float widthMultiplier, float heightMultiplier);
    // Only a workspace the computer holds open: the close button's stop and the hiding that
    // follows, or the app going away with the tablet closed, would close it again.
    void closeStylusWorkspace() {
        if (sentWorkspaceScale_ > 0) sendWorkspace(0, 0, 0);
    }
    void updateTouch();
    // The pen-up a lift sends, for samples that pressed the pen with no stroke in progress.
    void liftPenWithoutStroke();
    // Lets go of all the screen holds down at the computer (stroke, pressed pen, pen buttons,
    // held click): its touches will not end them.
    void letGoOfPen();
    void setHighlight(const char* image, double diameter, double alpha, pf::Point center);
    void makeRecognizers();
    void layoutAccessoryView();

    // Tap-to-click (TabletViewControllerTaps.cpp).
    void mouseDown(pf::Point point);
    void mouseUp(pf::Point point);
    void initiateTapClick();
    void initiateTapLeftDown();
    void sendLeftMouseUp();
    void sendLeftMouseDown();
    void cancelTapLeftDown();
    // Lets go of the left button a tap or a tap-and-hold holds down at the computer.
    void releaseLeftMouse();

    // Drivers (TabletViewControllerDrivers.cpp).
    void startForceTouchTracking();
    void stopForceTouchTracking();
    void forcePollingTimerTick(pf::Timer&);
    void startQuillTracking();
    void stopQuillTracking();
    // The SDK no longer reaches this screen (its timer, observers, delegate and view go, the
    // buttons' shortcuts are switched off); false when the Quill driver was not running.
    bool releaseQuill();
    void quillConnectionChanged(const pf::Notification&);
    void quillBatteryChanged(const pf::Notification&);
    void letGoOfQuillPen();
    void setQuillConnectionStatus();
    void startKestrelTracking();
    void stopKestrelTracking();
    void updateKestrelBatteryLevel();
    bool kestrelIsDriving() const { return stylusType_ == kKestrel && kestrelManager_; }
    // The pen drivers outlive a closed tablet and the app going away: meanwhile pens draw nothing.
    bool penDraws() const { return isShowing_ && surfaceOpen_; }
    bool kestrelDraws() const { return kestrelIsDriving() && penDraws(); }
    // Starts, continues or ends a stroke at each touch the Kestrel SDK takes for a pen; whether
    // there was one.
    template <class Step>
    bool kestrelPenTouches(const pf::TouchSet& touches, Step step);
    // The touch of the Kestrel stroke in progress; null when there is none.
    std::shared_ptr<pf::Touch> kestrelStrokeInProgress() const;
    // A touch that holds a pen (as it comes down, or once the SDK finds the pen there) starts a
    // stroke, unless another pen's stroke is in progress: the computer has one pen.
    void startKestrelStroke(const std::shared_ptr<pf::Touch>& touch, const std::shared_ptr<kestrel::NWKestrelPen>& pen);
    bool kestrelTouchIsRefused(const std::shared_ptr<pf::Touch>& touch) const;
    void forgetRefusedKestrelTouch(const std::shared_ptr<pf::Touch>& touch);
    // Whether the pen's pressure and buttons may reach the computer: not a pen whose touch was
    // refused, nor any other than the one drawing the stroke in progress.
    bool kestrelPenMayPress(const std::shared_ptr<kestrel::NWKestrelPen>& pen) const;
    // The pen the SDK has bound the touch to, if any.
    std::shared_ptr<kestrel::NWKestrelPen> kestrelPenOf(const std::shared_ptr<pf::Touch>& touch) const;
    void setKestrelStrokePen(const std::shared_ptr<kestrel::NWKestrelPen>& pen);
    // The pen an event is of: the bridge's buttons and tips name none, and are its pen's, so
    // that another pen's going or release does not let go of what the bridge pen holds, nor the
    // bridge pen's tip or release act on another pen's stroke or button.
    std::shared_ptr<kestrel::NWKestrelPen> kestrelPenOfEvent(const Pen& pen, const Event& event) const;
    void setStylusStatusMessage(const std::string& text);
    bool penIsConnected() const;
    // A driver starting shows whether its own pen is connected, in the light and the workspace's
    // active flag: the flag the type before left (the finger's is always on) would tell the
    // computer of a pen that is not there, or hide one that is.
    void showPenSignal();
    void setStylusStatusLight(bool signal);
    void showStylusStatusTag();
    void displayLoadingStatus(const std::string& text);
    void hideLoadingStatus();
    void willEnterForeground(const pf::Notification&);
    void willResignActive(const pf::Notification&);

    const std::weak_ptr<TabletHost> host_;
    const std::weak_ptr<CorvaneProtocolHandler> handler_;

    // Surface state.
    int stylusType_ = 0;
    float minPressure_ = 0;
    float lastPressure_ = 0;
    bool stylusHasSignal_ = false;
    bool stylusHasTracked_ = false;
    bool isTouching_ = false;
    bool mouseDown_ = false;
    bool isMouseMode_ = false;
    bool hasForceTouch_ = false;
    bool button1Down_ = false;
    bool button2Down_ = false;
    pf::Point previousLocation_{0, 0};
    float newX_ = 0, newY_ = 0;
    float xRelative_ = 0, yRelative_ = 0;
    float prevSentPressure_ = 0, prevSentX_ = 0, prevSentY_ = 0;
    int prevSentButtons_ = 0;
    std::optional<pf::TimeInterval> lastMoveSent_;
    int penType_ = 0;
    float workspaceScale_ = 0;
    float pinchStartScale_ = 0;
    float widthMultiplier_ = 0, heightMultiplier_ = 0;
    float lastPinchScale_ = 0;
    float sentWorkspaceScale_ = -1;  // the scale of the last TABLETWORKSPACE sent
    int deviceOrientation_ = 0;
    pf::Point touchDownPoint_{0, 0};
    std::optional<pf::TimeInterval> lastTouchDownTime_, lastTouchUpTime_;
    bool hasPendingMouseDown_ = false;
    bool hasLeftMouseDown_ = false;
    std::weak_ptr<pf::Touch> currentTouch_;
    bool isShowing_ = false;
    // From the appearance (or the app's return) to the start of the disappearance (or the app
    // going away): the surface's touches and recognizers act only meanwhile, so nothing is
    // drawn after the workspace closed.
    bool surfaceOpen_ = false;
    double maxHighlightDiameter_ = kDefaultHighlightDiameter;

    // Views and recognizers.
    std::shared_ptr<TabletView> tabletView_;
    std::shared_ptr<pf::View> accessoryView_;
    std::shared_ptr<pf::ImageView> backgroundImage_;
    std::shared_ptr<pf::Button> closeButton_;
    std::shared_ptr<pf::Button> mouseButton_;
    std::shared_ptr<pf::ImageView> touchHighlight_;
    std::shared_ptr<pf::ImageView> stylusStatusTag_;
    std::shared_ptr<pf::ImageView> stylusStatusConnectionLight_;
    std::shared_ptr<pf::View> statusFrameView_;
    std::shared_ptr<pf::ActivityIndicatorView> loadingIndicatorView_;
    std::shared_ptr<pf::Label> lblLoadingStatusText_;
    std::shared_ptr<pf::PanGestureRecognizer> panGesture_;
    std::shared_ptr<pf::LongPressGestureRecognizer> tapGesture_;
    std::shared_ptr<pf::PinchGestureRecognizer> pinchGesture_;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;

    // Driver state.
    int driverType_ = -1;  // the type whose driver was last started
    std::shared_ptr<quill::QuillStylusManager> quillManager_;
    std::shared_ptr<pf::Timer> quillPollingTimer_;
    std::vector<pf::NotificationCenter::ObserverToken> quillObservers_;
    std::weak_ptr<quill::QuillTouch> currentQuillTouch_;
    // Made at the first Quill start and kept: the SDK holds on to what it was given.
    std::vector<std::shared_ptr<quill::QuillShortcut>> quillShortcuts_;
    std::shared_ptr<kestrel::NWKestrelManager> kestrelManager_;
    // The touch of the Kestrel pen's stroke: its end ends the stroke even once the SDK no
    // longer takes it for a pen (the tip went up first).
    std::weak_ptr<pf::Touch> kestrelStrokeTouch_;
    // The pen that started it, when the SDK named one: only that pen's disconnect ends it.
    std::optional<std::weak_ptr<kestrel::NWKestrelPen>> kestrelStrokePen_;
    // Touches of a second pen that came down during another pen's stroke: they draw nothing
    // until they lift.
    std::vector<std::weak_ptr<pf::Touch>> kestrelRefusedTouches_;
    // The pen that pressed the button held, when the SDK named one: only its disconnect lets go.
    std::optional<std::weak_ptr<kestrel::NWKestrelPen>> kestrelButtonPen_;
    std::shared_ptr<kestrel::NWKestrelPen> newlyDiscoveredPen_;
    std::shared_ptr<pf::Timer> touchPollingTimer_;
    int stylusBatteryLevel_ = -1;
    std::string stylusStatus_;
    std::string connectionLightImage_;
    std::string statusTagImage_;
};

} // namespace trevlin
