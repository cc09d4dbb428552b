/*
 * Turns touches, gestures and pen pressure into tablet samples for the computer. A touch callback
 * or recognizer first stores the position with setCurrentLocation, then calls sendTouchDown,
 * sendTouchMoved or sendTouchUp, which end in sendCurrentTabletData, where moves are throttled and
 * repeats dropped. stylusType_, hasForceTouch_ and the Kestrel stroke decide which of these paths
 * draws, and isTouching_ keeps two paths from opening one stroke twice. surfaceOpen_ gates the
 * touch and gesture handlers. On leaving, the pen and buttons must be released before stylus
 * tracking stops.
 */
#include "Classes/modules/TabletViewController.h"

#include <algorithm>
#include <cmath>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "NWKestrelManager/NWKestrelManager.h"
#include "platform/device/Device.h"
#include "platform/image/Image.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"

namespace trevlin {

namespace {

constexpr const char* kHighlightImage = "TabletStylusHighlight.png";
constexpr const char* kShadowImage = "TabletStylusShadow.png";
constexpr const char* kBackgroundHorizontal = "TabletBackgroundFullHorizontal.png";
constexpr const char* kBackgroundVertical = "TabletBackgroundFullVertical.png";
constexpr double kShadowDiameter = 80;
constexpr double kLongPressDuration = 0.01;

float clamped01(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

// Whether a finger stays down once `going` (ended or cancelled) is gone.
bool fingerLeft(const pf::TouchSet& going, const pf::Event& event) {
    // Looks at the whole event, not just the touches handed in, because the finger that stays down
    // is not among those.
    const auto& all = event.allTouches();
    return std::any_of(all.begin(), all.end(), [&](const auto& t) {
        // Touches in `going` are left out whatever their phase says, so the answer does not depend
        // on when the phase is updated.
        return t->phase() != pf::TouchPhase::Ended && t->phase() != pf::TouchPhase::Cancelled &&
               std::find(going.begin(), going.end(), t) == going.end();
    });
}

} // namespace

std::shared_ptr<TabletViewController> TabletViewController::create(std::weak_ptr<TabletHost> host,
                                                                   std::weak_ptr<CorvaneProtocolHandler> handler) {
    return std::make_shared<TabletViewController>(Key{}, std::move(host), std::move(handler));
}

TabletViewController::TabletViewController(Key, std::weak_ptr<TabletHost> host,
                                           std::weak_ptr<CorvaneProtocolHandler> handler)
    : host_(std::move(host)), handler_(std::move(handler)) {}

TabletViewController::~TabletViewController() {
    // Delayed calls are aimed at this object and must not fire once it is gone.
    pf::RunLoop::main().cancelPerforms(this);
    for (const auto& token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    // The screen goes with the app: disabling the SDK here would start a conversation with the
    // pen (its gain, its power, then the link's cancel) that the ending process never finishes.
    releaseQuill();
    if (touchPollingTimer_) touchPollingTimer_->invalidate();
}

void TabletViewController::sendMouseClickDown(bool down, bool isLeft) {
    if (auto handler = handler_.lock()) handler->sendMouseClickDown(down, isLeft, "");
}

// --- Life cycle ------------------------------------------------------------------------------

void TabletViewController::loadView() {
    const pf::Rect screen = pf::Screen::main().bounds();
    auto root = std::make_shared<pf::View>(screen);
    backgroundImage_ = std::make_shared<pf::ImageView>(screen);
    root->addSubview(backgroundImage_);
    // The surface begins below the accessory bar. These frames are provisional: updateView sets
    // them again from the current screen size.
    tabletView_ = std::make_shared<TabletView>(pf::Rect{0, kAccessoryHeight, screen.width(), screen.height() - kAccessoryHeight});
    root->addSubview(tabletView_);
    accessoryView_ = std::make_shared<pf::View>(pf::Rect{0, 0, screen.width(), kAccessoryHeight});
    root->addSubview(accessoryView_);
    closeButton_ = pf::Button::buttonWithType(pf::ButtonType::Custom);
    closeButton_->setAccessibilityLabel(kCloseLabel);
    accessoryView_->addSubview(closeButton_);
    mouseButton_ = pf::Button::buttonWithType(pf::ButtonType::Custom);
    mouseButton_->setAccessibilityLabel(kMouseLabel);
    accessoryView_->addSubview(mouseButton_);
    stylusStatusConnectionLight_ = std::make_shared<pf::ImageView>(pf::Rect{0, 0, 12, 12});
    accessoryView_->addSubview(stylusStatusConnectionLight_);
    stylusStatusTag_ = std::make_shared<pf::ImageView>(pf::Rect{});
    stylusStatusTag_->setHidden(true);
    accessoryView_->addSubview(stylusStatusTag_);
    setView(root);
}

void TabletViewController::viewDidLoad() {
    lastMoveSent_.reset();
    currentTouch_.reset();
    // Needs the controller to be owned by a shared_ptr already, which create() sees to.
    const auto self = sharedAs<TabletViewController>();
    tabletView_->setDelegate(self);
    tabletView_->setProtocolHandler(handler_);
    closeButton_->addTarget(self, &TabletViewController::closeButtonClicked, pf::ControlEventTouchUpInside);
    mouseButton_->addTarget(self, &TabletViewController::mouseButtonDown, pf::ControlEventTouchDown);
    // Lifting outside the button and a cancelled touch release too; otherwise a finger sliding off
    // would leave the mouse button held at the computer.
    mouseButton_->addTarget(self, &TabletViewController::mouseButtonUp,
                            pf::ControlEventTouchUpInside | pf::ControlEventTouchUpOutside | pf::ControlEventTouchCancel);

    const auto highlight = pf::Image::named(kHighlightImage, pf::Screen::main().scale());
    // The picture's width sets the largest highlight; without the picture the value already held
    // stays.
    if (highlight) maxHighlightDiameter_ = highlight->size().width;
    touchHighlight_ = std::make_shared<pf::ImageView>(pf::Rect{0, 0, maxHighlightDiameter_, maxHighlightDiameter_});
    // The highlight sits on the surface right under the finger and must not catch the touches
    // meant for it.
    touchHighlight_->setUserInteractionEnabled(false);
    touchHighlight_->setHidden(true);
    tabletView_->addSubview(touchHighlight_);

    auto& center = pf::NotificationCenter::defaultCenter();
    const std::weak_ptr<TabletViewController> weak = self;
    // Despite its name, the method is bound to the app becoming active, so it also runs after a
    // mere interruption that never sent the app to the background. That matches willResignActive,
    // which closes the surface in the same cases.
    observers_.push_back(center.addObserver(weak, &TabletViewController::willEnterForeground,
                                            pf::kApplicationDidBecomeActiveNotification));
    observers_.push_back(center.addObserver(weak, &TabletViewController::willResignActive,
                                            pf::kApplicationWillResignActiveNotification));

    // 0 is taken as nothing stored yet and gives the full workspace.
    const float stored = pf::UserDefaults::standardUserDefaults().floatForKey(kWorkspaceScaleKey);
    workspaceScale_ = stored == 0 ? kMaxWorkspaceScale : stored;
    makeRecognizers();
    layoutAccessoryView();
    stylusHasSignal(false);
}

void TabletViewController::makeRecognizers() {
    const auto self = sharedAs<TabletViewController>();
    panGesture_ = std::make_shared<pf::PanGestureRecognizer>();
    // One finger only, which leaves two-finger movement to the pinch.
    panGesture_->setMaximumNumberOfTouches(1);
    // The surface must go on receiving its touches after a recognizer has fired, since the
    // tabletTouches methods run beside the gesture handlers. The same holds for the other two
    // recognizers.
    panGesture_->setCancelsTouchesInView(false);
    panGesture_->setDelegate(self);
    panGesture_->addTarget(self, &TabletViewController::handlePanGesture);
    tabletView_->addGestureRecognizer(panGesture_);

    tapGesture_ = std::make_shared<pf::LongPressGestureRecognizer>();
    // So short a press begins almost at touch-down, which makes this recognizer a detector of
    // resting fingers rather than of long presses.
    tapGesture_->setMinimumPressDuration(kLongPressDuration);
    tapGesture_->setCancelsTouchesInView(false);
    tapGesture_->setDelegate(self);
    tapGesture_->addTarget(self, &TabletViewController::handleTapGesture);
    tabletView_->addGestureRecognizer(tapGesture_);

    pinchGesture_ = std::make_shared<pf::PinchGestureRecognizer>();
    pinchGesture_->setCancelsTouchesInView(false);
    pinchGesture_->addTarget(self, &TabletViewController::handlePinch);
    tabletView_->addGestureRecognizer(pinchGesture_);
}

void TabletViewController::layoutAccessoryView() {
    const double width = accessoryView_->bounds().width();
    closeButton_->setFrame({width - kAccessoryHeight, 0, kAccessoryHeight, kAccessoryHeight});
    mouseButton_->setFrame({0, 0, 2 * kAccessoryHeight, kAccessoryHeight});
    // The 12-point light is centred: on a bar 320 wide it starts at 154, and the tag's centre lies
    // 40 to the right of the middle, at 200.
    stylusStatusConnectionLight_->setFrame({width / 2 - 6, (kAccessoryHeight - 12) / 2, 12, 12});
    stylusStatusTag_->setCenter({width / 2 + 40, kAccessoryHeight / 2});
}

void TabletViewController::viewDidAppear(bool) {
    loadSettings();
    showStylusStatusTag();
    startStylusTracking();
    updateView();
}

void TabletViewController::viewWillDisappear(bool) {
    // Before the workspace closes: the touches reach the surface no more.
    surfaceOpen_ = false;
    letGoOfPen();
    stopStylusTracking();
}

void TabletViewController::letGoOfPen() {
    // A button held now gets no release while the screen is away: reopened with the same pen,
    // its samples would keep the computer's button down. The pen-up carries the release.
    button1Down_ = button2Down_ = false;
    // These two exclude each other: the first ends an open stroke, the second a pressed sample
    // that was sent outside one. Each does nothing when its case does not hold.
    sendTouchUp();
    liftPenWithoutStroke();
    // With no stroke and no pressure to end, neither call above sends anything. If the computer
    // was last told of a held button, this sample takes it back.
    if (prevSentButtons_ != 0) sendCurrentTabletData(false);
    currentTouch_.reset();
    releaseLeftMouse();
    cancelTapLeftDown();
}

void TabletViewController::closeButtonClicked() {
    // The stroke, buttons and click let go before the stop below closes the workspace.
    letGoOfPen();
    cleanUpStylus();
    if (auto host = host_.lock()) host->setTabletHidden();
}

void TabletViewController::willEnterForeground(const pf::Notification&) {
    // The notification also arrives while the tablet is not on screen; the surface then stays
    // closed.
    if (!isShowing_) return;
    surfaceOpen_ = true;
    startStylusTracking();
    // Going away closed the computer's workspace: back on the tablet, it opens as at appearance.
    updateView();
}

// The app goes away with the tablet up (the hub stays connected): the computer is not left
// holding the pen or a button while it is away.
void TabletViewController::willResignActive(const pf::Notification&) {
    // As at the disappearance: nothing draws once the workspace is closed.
    surfaceOpen_ = false;
    letGoOfPen();
    stopStylusTracking();
}

void TabletViewController::updateView() {
    deviceOrientation_ = static_cast<int>(pf::Device::current().orientation());
    const pf::Size screen = pf::Screen::main().bounds().size;
    const double height = screen.height - kAccessoryHeight;
    accessoryView_->setFrame({0, 0, screen.width, kAccessoryHeight});
    tabletView_->setFrame({0, kAccessoryHeight, screen.width, height});
    // The longer side gets 1 and the shorter its share of it. A surface of 1000 by 750 gives 1 and
    // 0.75, one of 768 by 960 gives 0.8 and 1, and a square gives 1 and 1.
    if (height < screen.width) {
        widthMultiplier_ = 1;
        heightMultiplier_ = static_cast<float>(height / screen.width);
    } else {
        heightMultiplier_ = 1;
        widthMultiplier_ = static_cast<float>(screen.width / height);
    }
    // Only the two landscape values choose the horizontal picture; whatever else the device
    // reports gets the vertical one, even on a wide screen.
    const bool landscape = deviceOrientation_ == static_cast<int>(pf::DeviceOrientation::LandscapeLeft) ||
                           deviceOrientation_ == static_cast<int>(pf::DeviceOrientation::LandscapeRight);
    backgroundImage_->setImage(pf::Image::named(landscape ? kBackgroundHorizontal : kBackgroundVertical,
                                                pf::Screen::main().scale()));
    // The server is told the full workspace on layout; the pinch narrows it. Not while the app
    // is away: a pen's signal changing then would open the workspace its going away closed.
    if (penDraws()) sendWorkspace(kMaxWorkspaceScale, widthMultiplier_, heightMultiplier_);
    // Reads the bar's bounds, so it has to come after the bar's new frame.
    layoutAccessoryView();
}

void TabletViewController::sendWorkspace(float scale, float widthMultiplier, float heightMultiplier) {
    if (auto handler = handler_.lock()) {
        handler->sendTabletWorkspaceScale(scale, widthMultiplier, heightMultiplier, 0, 0, stylusHasSignal_);
        // Noted only when a handler took the message. handlePinch compares against it at the end
        // to see whether the computer still lacks the final scale.
        sentWorkspaceScale_ = scale;
    }
}

// --- Location, pressure and samples ----------------------------------------------------------

void TabletViewController::setCurrentLocation(pf::Point location) {
    // The point (-1, -1) stands for no earlier position: the first step is then 0 instead of a
    // jump.
    if (previousLocation_.x == -1 && previousLocation_.y == -1) previousLocation_ = location;
    newX_ = static_cast<float>(location.x - previousLocation_.x);
    newY_ = static_cast<float>(location.y - previousLocation_.y);
    const pf::Size surface = tabletView_->bounds().size;
    // The share of the surface, held within 0 to 1: x 200 on a width of 800 gives 0.25, and a
    // touch past the edge stays at the edge. A surface without size gives 0 rather than a division
    // by zero.
    xRelative_ = surface.width > 0 ? clamped01(location.x / surface.width) : 0;
    yRelative_ = surface.height > 0 ? clamped01(location.y / surface.height) : 0;
    previousLocation_ = location;
}

float TabletViewController::getAdjustedPressure() const {
    // -1 means the pen is lifted and must go through unscaled, or it would be taken for a light
    // touch and become 0. A pencil's pressure is passed on as it is.
    if (stylusType_ == kPencil || lastPressure_ == -1) return lastPressure_;
    // In mouse mode a contact counts as hovering, so it moves the pointer without drawing.
    if (isMouseMode_) return 0;
    if (lastPressure_ < minPressure_) return 0;
    // Stretches the range above the threshold over 0 to 1. With a threshold of 0.2, a raw 0.2
    // gives 0, 0.6 gives 0.5 and 1 gives 1. The threshold has to stay below 1.
    return (lastPressure_ - minPressure_) / (1 - minPressure_);
}

void TabletViewController::setPressureRaw(float raw, bool sendsData) {
    // An unchanged value sends nothing, which is why sendTouchDown handles a stored 0 by itself.
    if (raw == lastPressure_) return;
    lastPressure_ = raw;
    mouseDown_ = getAdjustedPressure() > 0;
    // Within a stroke a pressure change is sent unthrottled and redraws the highlight, whatever
    // sendsData says. Outside a stroke it goes out only on request.
    if (isTouching_) {
        sendCurrentTabletData(false);
        updateTouch();
    } else if (sendsData) {
        sendCurrentTabletData(false);
    }
}

bool TabletViewController::passesThrottle() {
    const pf::TimeInterval now = pf::Clock::uptime();
    // An empty time lets the call pass at once. A refused call leaves the time alone, so steady
    // calls cannot push the next sample back for ever. Tablet samples and pinch messages share
    // this one clock.
    if (lastMoveSent_ && now - *lastMoveSent_ < kSampleInterval) return false;
    lastMoveSent_ = now;
    return true;
}

// Sends position, pressure and buttons as one sample. Pass true for moves, which may be lost
// because a later one replaces them, and false for changes that must arrive, such as a press, a
// lift or a button.
[[gnu::hot]] void TabletViewController::sendCurrentTabletData(bool throttled) {
    const float pressure = getAdjustedPressure();
    if (throttled) {
        if (!passesThrottle()) return;
    } else {
        // Clearing the clock lets the first move after a press or button change go out without
        // waiting.
        lastMoveSent_.reset();
    }
    // The first button is 2 and the second is 4. The button methods below clear one when setting
    // the other, so they do not produce 6.
    const int buttons = (button1Down_ ? 2 : 0) | (button2Down_ ? 4 : 0);
    // The steps newX_ and newY_ are not compared: a finger sliding on beyond the edge keeps the
    // same clamped position and sends nothing.
    if (pressure == prevSentPressure_ && xRelative_ == prevSentX_ && yRelative_ == prevSentY_ &&
        buttons == prevSentButtons_) {
        return;
    }
    if (auto handler = handler_.lock()) {
        handler->sendTabletX(newX_, newY_, xRelative_, yRelative_, pressure, static_cast<std::uint8_t>(buttons), penType_);
    }
    prevSentPressure_ = pressure;
    prevSentX_ = xRelative_;
    prevSentY_ = yRelative_;
    prevSentButtons_ = buttons;
}

void TabletViewController::sendTouchDown() {
    // The long press and the pan can both report the start of the same touch; the second call must
    // not start the stroke again.
    if (isTouching_) return;
    isTouching_ = true;
    stylusHasTracked_ = false;
    // A pressure of 0 already stored (a pen resting light before its touch was taken for a
    // pen) would send nothing: the stroke's first sample still tells where it starts.
    if (lastPressure_ == 0) {
        sendCurrentTabletData(false);
    } else {
        sendPressure(0);
    }
    tabletView_->setHidden(false);
    updateTouch();
}

void TabletViewController::sendTouchMoved() {
    // A finger on a screen without force sensing has no pressure of its own and draws at full
    // strength. No open stroke is required here, so a pressed sample can go out without one;
    // liftPenWithoutStroke exists to end it.
    if (stylusType_ == kFinger && !hasForceTouch_) setPressure(1.0f);
    sendCurrentTabletData(true);
    updateTouch();
}

void TabletViewController::sendTouchUp() {
    if (!isTouching_) return;
    // The lift is sent while the stroke still counts as open and before the position is reset.
    sendPressure(-1);
    isTouching_ = false;
    previousLocation_ = {0, 0};
    touchHighlight_->setHidden(true);
}

void TabletViewController::liftPenWithoutStroke() {
    // A last pressure of 0 was only hovering and -1 is already a lift, so neither needs another
    // one.
    if (isTouching_ || prevSentPressure_ <= 0) return;
    sendPressure(-1);
    previousLocation_ = {0, 0};
    touchHighlight_->setHidden(true);
}

void TabletViewController::setButtonDown(bool down, int index) {
    // Only one button is down at a time: with the first held, pressing the second changes the
    // value sent from 2 to 4. Releasing either clears both, and any other index changes neither.
    if (index == 1) {
        button1Down_ = down;
        button2Down_ = false;
    } else if (index == 2) {
        button2Down_ = down;
        button1Down_ = false;
    }
    sendCurrentTabletData(false);
}

void TabletViewController::toggleButtonOneDown() {
    button1Down_ = !button1Down_;
    button2Down_ = false;
    sendCurrentTabletData(false);
}

void TabletViewController::toggleButtonTwoDown() {
    button2Down_ = !button2Down_;
    button1Down_ = false;
    sendCurrentTabletData(false);
}

void TabletViewController::stylusHasSignal(bool signal) {
    // Stored before updateView, because the workspace message sent from there carries the flag.
    stylusHasSignal_ = signal;
    setStylusStatusLight(signal);
    if (isShowing_) updateView();
}

void TabletViewController::usePanGesture(bool use) { panGesture_->setEnabled(use); }
// Only the pinch is switched here; the pan and the long press stay as they are.
void TabletViewController::disableConflictingGestures() { pinchGesture_->setEnabled(false); }
void TabletViewController::enableConflictingGestures() { pinchGesture_->setEnabled(true); }

// --- The highlight under the touch -----------------------------------------------------------

void TabletViewController::setHighlight(const char* image, double diameter, double alpha, pf::Point center) {
    const auto wanted = pf::Image::named(image, pf::Screen::main().scale());
    // Runs for each move of a stroke, so the picture is replaced only when it differs.
    if (touchHighlight_->image() != wanted) touchHighlight_->setImage(wanted);
    // Bounds and centre are set apart so that a change of size grows or shrinks the highlight
    // around the touch.
    touchHighlight_->setBounds({0, 0, diameter, diameter});
    touchHighlight_->setCenter(center);
    touchHighlight_->setAlpha(alpha);
    touchHighlight_->setHidden(false);
}

void TabletViewController::updateTouch() {
    // setCurrentLocation has already stored the newest point here, so despite the name this is the
    // present position, provided it was called first.
    const pf::Point center = previousLocation_;
    if (stylusType_ == kFinger && !hasForceTouch_) {
        setHighlight(kHighlightImage, maxHighlightDiameter_, 0.6, center);
        return;
    }
    const float adjusted = getAdjustedPressure();
    if (adjusted == 0 && minPressure_ > 0) {
        // The lighter the pen, the further its shadow drops: with a threshold of 0.2, a raw 0
        // gives 20 points, 0.1 gives 15 and just under 0.2 about 10. The test for a threshold
        // above 0 also guards this division.
        const double drop = 10 + 10 * (minPressure_ - lastPressure_) / minPressure_;
        // Until stylusHasTracked_ is set the shadow is fully transparent; each new stroke clears
        // the flag.
        setHighlight(kShadowImage, kShadowDiameter, stylusHasTracked_ ? 0.2 : 0, {center.x, center.y + drop});
        return;
    }
    // Grows in a straight line from the shadow's 80 points to the full picture: with a picture 200
    // wide, half pressure gives 140.
    const double diameter = (maxHighlightDiameter_ - kShadowDiameter) * adjusted + kShadowDiameter;
    // Fades in with the first fifth of the pressure: 0.1 gives 0.35, and from 0.2 on it stays at
    // 0.7.
    setHighlight(kHighlightImage, diameter, adjusted < 0.2f ? 0.7 * adjusted / 0.2 : 0.7, center);
}

// --- Touches -----------------------------------------------------------------------------------

template <class Step>
bool TabletViewController::kestrelPenTouches(const pf::TouchSet& touches, Step step) {
    // Tells whether a pen's touch was among them, even one that was refused or belongs to another
    // stroke, so that callers do not go on to treat it as a finger.
    bool any = false;
    for (const auto& touch : touches) {
        if (!kestrelManager_->touchIsPen(touch)) continue;
        any = true;
        if (step == &TabletViewController::sendTouchDown) {
            // A touch-down does not run the step itself; whether and when a stroke begins is left
            // to startKestrelStroke, which also gets the touch's pen.
            startKestrelStroke(touch, kestrelPenOf(touch));
            continue;
        }
        // Read before the entry is dropped below: the lift of a refused touch must still be
        // ignored, though nothing needs to be remembered after it.
        const bool refused = kestrelTouchIsRefused(touch);
        if (step == &TabletViewController::sendTouchUp) forgetRefusedKestrelTouch(touch);
        const auto stroke = kestrelStrokeInProgress();
        // A second pen cannot take over or end the stroke another touch is drawing.
        if (refused || (stroke && stroke != touch)) continue;
        // The touch is adopted and its position stored before the step, which sends whatever
        // position it finds.
        kestrelStrokeTouch_ = touch;
        setCurrentLocation(touch->locationInView(view()));
        (this->*step)();
    }
    return any;
}

void TabletViewController::tabletTouchesBegan(const pf::TouchSet& touches, const pf::Event&) {
    if (touches.empty() || !surfaceOpen_) return;
    const auto& touch = touches.front();
    // Force sensing is learned from the first touch that reports a maximum force above 0, and
    // nothing in these handlers takes it back. From then on touches start strokes instead of going
    // to mouseDown.
    if (!hasForceTouch_ && touch->maximumPossibleForce() > 0) {
        hasForceTouch_ = true;
        showStylusStatusTag();
    }
    if (kestrelIsDriving() && kestrelPenTouches(touches, &TabletViewController::sendTouchDown)) return;
    const pf::Point location = touch->locationInView(view());
    if (hasForceTouch_) {
        // A palm beside a pen's stroke: followed, it would move the stroke to it and end it.
        if (kestrelIsDriving() && kestrelStrokeInProgress()) return;
        currentTouch_ = touch;
        setCurrentLocation(location);
        sendTouchDown();
    } else {
        // Without force sensing the touch goes to the mouse path; a finger's stroke is opened by
        // handleTapGesture instead.
        mouseDown(location);
    }
}

void TabletViewController::tabletTouchesMoved(const pf::TouchSet& touches, const pf::Event&) {
    if (touches.empty() || !surfaceOpen_) return;
    if (kestrelIsDriving()) {
        // Only its own touch draws a stroke: not a palm, nor a second pen, nor a pen the SDK
        // has not found yet.
        if (const auto stroke = kestrelStrokeInProgress()) {
            // If the stroke's own touch is not among those that moved, the event is swallowed by
            // the return below.
            if (std::find(touches.begin(), touches.end(), stroke) != touches.end()) {
                setCurrentLocation(stroke->locationInView(view()));
                sendTouchMoved();
            }
            return;
        }
        // No stroke is open: a pen's touch is adopted here, and only if there is none do the
        // touches count as a finger's.
        if (kestrelPenTouches(touches, &TabletViewController::sendTouchMoved)) return;
    }
    const auto& touch = touches.front();
    currentTouch_ = touch;
    setCurrentLocation(touch->locationInView(view()));
    sendTouchMoved();
}

void TabletViewController::tabletTouchesEnded(const pf::TouchSet& touches, const pf::Event& event) {
    if (touches.empty() || !surfaceOpen_) return;
    if (kestrelIsDriving()) {
        const bool pens = kestrelPenTouches(touches, &TabletViewController::sendTouchUp);
        // The stroke's touch is also looked up directly, because kestrelPenTouches passes over it
        // once the manager no longer calls it a pen. If the stroke was already ended there,
        // isTouching_ is false and no second lift is sent.
        const auto stroke = kestrelStrokeTouch_.lock();
        if (stroke && std::find(touches.begin(), touches.end(), stroke) != touches.end()) {
            // A stroke its pen's disconnect ended has nothing left to end; its touch is no tap.
            if (isTouching_) {
                setCurrentLocation(stroke->locationInView(view()));
                sendTouchUp();
            }
            return;
        }
        if (pens) return;
    }
    const auto& touch = touches.front();
    // A Quill pen lost in the middle of a stroke: the SDK no longer follows the touch, so the
    // stroke ends with it here instead of staying down at the computer.
    if (stylusType_ == kQuill && isTouching_ && !penIsConnected()) {
        setCurrentLocation(touch->locationInView(view()));
        sendTouchUp();
        currentQuillTouch_.reset();
    }
    if (hasForceTouch_) {
        const auto followed = currentTouch_.lock();
        // Only a followed touch that senses force has a stroke to end here; one that is gone or
        // was never set leaves the lift without effect.
        if (followed && followed->maximumPossibleForce() > 0) {
            currentTouch_ = touch;
            setCurrentLocation(touch->locationInView(view()));
            sendTouchUp();
            currentTouch_.reset();
        }
    } else {
        mouseUp(touch->locationInView(view()));
    }
    // A finger moving with no stroke in progress (a second one, a pinch) still sends pressed
    // samples: the last lift ends them as a stroke ends, or the pen stays down at the computer.
    if (stylusType_ == kFinger && !isTouching_ && !fingerLeft(touches, event) && prevSentPressure_ > 0) {
        setCurrentLocation(touch->locationInView(view()));
        liftPenWithoutStroke();
    }
}

// The system took the touches (an alert, a call, a recognizer of its own): what they drove
// ends as at a lift, and none of them clicks.
void TabletViewController::tabletTouchesCancelled(const pf::TouchSet& touches, const pf::Event& event) {
    if (touches.empty() || !surfaceOpen_) return;
    // Gives the followed touch if the system took it and null otherwise, so a cancelled palm does
    // not end the stroke of a pen still on the surface.
    const auto taken = [&](const std::weak_ptr<pf::Touch>& followed) -> std::shared_ptr<pf::Touch> {
        auto touch = followed.lock();
        return touch && std::find(touches.begin(), touches.end(), touch) != touches.end() ? touch : nullptr;
    };
    auto stroke = kestrelIsDriving() ? taken(kestrelStrokeTouch_) : nullptr;
    // The pen's stroke comes first; the force-sensing touch is asked only when no such stroke was
    // taken.
    if (!stroke && hasForceTouch_) stroke = taken(currentTouch_);
    if (stroke && isTouching_) {
        setCurrentLocation(stroke->locationInView(view()));
        sendTouchUp();
        currentTouch_.reset();
    }
    if (hasLeftMouseDown_) sendLeftMouseUp();
    cancelTapLeftDown();
    if (stylusType_ == kFinger && !isTouching_ && !fingerLeft(touches, event) && prevSentPressure_ > 0) {
        // Any of the cancelled touches will do for the last position, as no stroke of their own is
        // open.
        setCurrentLocation(touches.front()->locationInView(view()));
        liftPenWithoutStroke();
    }
}

void TabletViewController::handleTapGesture(pf::LongPressGestureRecognizer& recognizer) {
    if (!surfaceOpen_) return;
    const auto state = recognizer.state();
    const pf::Point location = recognizer.locationInView(view());
    // Relies on the order of the stylus types: those after kPencil draw through the recognizers. A
    // new type's place in that order decides its path here and in handlePanGesture.
    const bool draws = stylusType_ == kJaJa || stylusType_ > kPencil || (stylusType_ == kFinger && !hasForceTouch_);
    if (!draws) {
        // Types that draw by another path use this recognizer only as a mouse button, and only in
        // mouse mode.
        if (!isMouseMode_) return;
        if (state == pf::GestureRecognizerState::Began) {
            mouseDown(location);
        } else if (state == pf::GestureRecognizerState::Ended || state == pf::GestureRecognizerState::Cancelled) {
            mouseUp(location);
        }
        return;
    }
    // Treated as no position; sending it would draw a line to the corner, since positions are
    // clamped to the surface.
    if (location.x == -1 && location.y == -1) return;
    if (state == pf::GestureRecognizerState::Began) {
        setCurrentLocation(location);
        sendTouchDown();
    } else if (state == pf::GestureRecognizerState::Ended || state == pf::GestureRecognizerState::Cancelled) {
        // Cancelled: the touch was taken away and no lift will end the stroke.
        setCurrentLocation(location);
        sendTouchUp();
    }
}

void TabletViewController::handlePanGesture(pf::PanGestureRecognizer& recognizer) {
    if (!surfaceOpen_) return;
    // Unlike handleTapGesture, this has no clause of its own for a finger without force; that
    // finger's moves are sent by tabletTouchesMoved.
    if (stylusType_ != kJaJa && stylusType_ <= kPencil) return;
    const pf::Point location = recognizer.locationInView(view());
    if (location.x == -1 && location.y == -1) return;
    setCurrentLocation(location);
    switch (recognizer.state()) {
    // Usually the long press has opened the stroke by now, and the guard in sendTouchDown makes
    // this call do nothing.
    case pf::GestureRecognizerState::Began: sendTouchDown(); break;
    case pf::GestureRecognizerState::Changed: sendTouchMoved(); break;
    case pf::GestureRecognizerState::Ended: sendTouchUp(); break;
    default: break;
    }
}

bool TabletViewController::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
    pf::GestureRecognizer& first, pf::GestureRecognizer& second) {
    // One finger has to drive both: the long press opens the stroke and the pan carries it on. The
    // pinch is paired with neither.
    return &first == panGesture_.get() && &second == tapGesture_.get();
}

// The workspace scale is the one at the pinch's start times the recognizer's (cumulative)
// scale: multiplying the running value by it would compound and collapse within two events.
void TabletViewController::handlePinch(pf::PinchGestureRecognizer& recognizer) {
    if (!surfaceOpen_) return;
    // Rounded to hundredths only to tell real changes from jitter: 1.231 and 1.234 both count as
    // 1.23. The workspace itself is computed from the exact scale.
    const float scale = static_cast<float>(std::round(recognizer.scale() * 100) / 100);
    const auto state = recognizer.state();
    if (state == pf::GestureRecognizerState::Began) {
        lastPinchScale_ = scale;
        pinchStartScale_ = workspaceScale_;
    } else if (state == pf::GestureRecognizerState::Ended) {
        // The throttle may have dropped the last change: the computer gets the scale kept.
        if (workspaceScale_ != sentWorkspaceScale_) sendWorkspace(workspaceScale_, widthMultiplier_, heightMultiplier_);
        // Kept for the next viewDidLoad, which reads it back as the starting scale.
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setFloat(workspaceScale_, kWorkspaceScaleKey);
        defaults.synchronize();
        return;
    } else if (scale == lastPinchScale_) {
        return;
    }
    // From a start of 0.8, a pinch to 0.5 asks for 0.4, which is then held between the two limits.
    // The value is kept even when the message below is throttled away.
    workspaceScale_ = std::clamp(static_cast<float>(pinchStartScale_ * recognizer.scale()), kMinWorkspaceScale,
                                 kMaxWorkspaceScale);
    if (!passesThrottle()) return;
    sendWorkspace(workspaceScale_, widthMultiplier_, heightMultiplier_);
    // Updated only after a send: a throttled scale stays unlike the last one, so the next event
    // with the same scale tries again.
    lastPinchScale_ = scale;
}

} // namespace trevlin
