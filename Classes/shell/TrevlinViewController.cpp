/*
 * Turns the phone into an air mouse: tilting it moves the pointer while a button is held, and
 * on-screen controls click, drag, scroll and zoom. A repeating timer samples the attitude relative
 * to the one stored at capture start, and changes become mouse moves sent through handler_. Button
 * presses open that path after a short delay by setting allowAirMotion_, and releases close it.
 * Taps, drags and zooms are told apart by timestamps, pending flags and named delayed calls, which
 * a later press can cancel. The host is held weakly and supplies modifiers and sounds.
 */
#include "Classes/shell/TrevlinViewController.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Classes/shell/ShellSettings.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/image/Image.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr double kToolbarImageHeight = 44;
constexpr double kButtonHeight = 60;
constexpr double kTriggerY = 10;
constexpr double kTriggerSize = 90;
constexpr double kScrollPadY = 105;
constexpr double kScrollPadWidth = 100;
constexpr double kScrollPadHeight = 45;

pf::ImagePtr image(const char* name) { return pf::Image::named(name, pf::Screen::main().scale()); }

} // namespace

// Instances have to be owned by a shared_ptr, because the button actions, the timer and the
// delayed calls all take weak references to the controller.
std::shared_ptr<TrevlinViewController> TrevlinViewController::create(std::weak_ptr<MotionPointerHost> host,
                                                                     std::shared_ptr<CorvaneProtocolHandler> handler,
                                                                     std::shared_ptr<pf::MotionSource> source) {
    return std::make_shared<TrevlinViewController>(Key{}, std::move(host), std::move(handler), std::move(source));
}

TrevlinViewController::TrevlinViewController(Key, std::weak_ptr<MotionPointerHost> host,
                                             std::shared_ptr<CorvaneProtocolHandler> handler,
                                             std::shared_ptr<pf::MotionSource> source)
    : host_(std::move(host)), handler_(std::move(handler)), source_(std::move(source)) {}

// The delayed calls capture a raw this, so none may stay queued once the object is gone.
TrevlinViewController::~TrevlinViewController() {
    if (timer_) timer_->invalidate();
    pf::RunLoop::main().cancelPerforms(this);
}

template <class F>
void TrevlinViewController::after(pf::TimeInterval delay, const char* name, F fn) {
    // Replaces a queued call of the same name, so at most one per name is pending and a repeated
    // press restarts its delay.
    cancel(name);
    pf::RunLoop::main().performAfter(delay, std::weak_ptr<TrevlinViewController>(self()), name,
                                     std::function<void()>(std::move(fn)));
}

void TrevlinViewController::cancel(const char* name) { pf::RunLoop::main().cancelPerforms(this, name); }

// Gives an empty string once the host is gone, so clicks and scrolls still go out, just without
// modifiers.
std::string TrevlinViewController::modifier() const {
    auto host = host_.lock();
    return host ? host->getModifierString() : std::string();
}

// Only 480 and 568 are matched exactly. Anything from 736 up takes the largest picture and the
// rest, such as 667, the 4.7 one.
const char* TrevlinViewController::backgroundImageNameForHeight(double height) {
    if (height == 480) return "TrevlinBackground3.5.png";
    if (height == 568) return "TrevlinBackground4.png";
    if (height >= 736) return "TrevlinBackground5.5.png";
    return "TrevlinBackground4.7.png";
}

// --- The screen --------------------------------------------------------------------------

void TrevlinViewController::loadView() {
    const pf::Rect screen = pf::Screen::main().bounds();
    auto root = std::make_shared<pf::View>(screen);
    root->setBackgroundColor(pf::Color::black());
    backgroundImage_ = std::make_shared<pf::ImageView>(screen);
    backgroundImage_->setImage(image(backgroundImageNameForHeight(screen.height())));
    root->addSubview(backgroundImage_);

    // The actions hold the controller weakly: its view owns the buttons, so a strong reference
    // would form a cycle and neither would be freed.
    const std::weak_ptr<TrevlinViewController> weak = sharedAs<TrevlinViewController>();
    const auto button = [&](const char* label, void (TrevlinViewController::*down)(),
                            void (TrevlinViewController::*up)()) {
        auto b = std::make_shared<pf::Button>();
        b->setAccessibilityLabel(label);
        b->addAction(
            [weak, down] {
                if (auto self = weak.lock()) (self.get()->*down)();
            },
            pf::ControlEventTouchDown, this);
        // Lifting outside the button and a cancelled touch count as a release too; otherwise a
        // press could leave the mouse button held down at the other end.
        b->addAction(
            [weak, up] {
                if (auto self = weak.lock()) (self.get()->*up)();
            },
            pf::ControlEventTouchUpInside | pf::ControlEventTouchUpOutside | pf::ControlEventTouchCancel, this);
        root->addSubview(b);
        return b;
    };
    triggerBack_ = std::make_shared<pf::View>();
    root->addSubview(triggerBack_);
    triggerButton_ = button("Trigger", &TrevlinViewController::triggerButtonDown, &TrevlinViewController::triggerButtonUp);
    leftMouseButton_ =
        button("Left Button", &TrevlinViewController::leftMouseButtonDown, &TrevlinViewController::leftMouseButtonUp);
    rightMouseButton_ =
        button("Right Button", &TrevlinViewController::rightMouseButtonDown, &TrevlinViewController::rightMouseButtonUp);
    scrollPad_ = button("Scroll Pad", &TrevlinViewController::scrollpadButtonDown, &TrevlinViewController::scrollpadButtonUp);
    auto pan = std::make_shared<pf::PanGestureRecognizer>();
    pan->setMaximumNumberOfTouches(1);
    // The pad's own press and release still arrive while it scrolls.
    pan->setCancelsTouchesInView(false);
    pan->addTarget(sharedAs<TrevlinViewController>(), &TrevlinViewController::handlePanGesture);
    scrollPad_->addGestureRecognizer(pan);
    toolbarTopImageView_ = std::make_shared<pf::ImageView>();
    toolbarTopImageView_->setImage(image("TrevlinToolbarTop.png"));
    root->addSubview(toolbarTopImageView_);
    // Needed before updateView, which computes the pad's position from it.
    origScrollPadY_ = kScrollPadY;
    // The view has to be set first, since updateView returns early while no view is loaded.
    setView(root);
    updateView();
}

void TrevlinViewController::setBottomViewHeight(double height) {
    bottomViewHeight_ = height;
    updateView();
}

// The toolbar image sits on the keyboard area; the buttons share its width below the trigger;
// the scroll pad moves up when it would reach more than 10 points into the keyboard area.
void TrevlinViewController::updateView() {
    // The height can be set before the view exists; it is kept, and loadView applies it.
    if (!isViewLoaded()) return;
    const pf::Rect bounds = view()->bounds();
    const double width = bounds.width();
    // With a height of 480 and a keyboard area of 216, bottomTop is 264, the toolbar starts at 220
    // and the buttons cover 160 to 220.
    const double bottomTop = bounds.height() - bottomViewHeight_;
    const double toolbarTop = bottomTop - kToolbarImageHeight;
    toolbarTopImageView_->setFrame({0, toolbarTop, width, kToolbarImageHeight});
    leftMouseButton_->setFrame({0, toolbarTop - kButtonHeight, width / 2, kButtonHeight});
    rightMouseButton_->setFrame({width / 2, toolbarTop - kButtonHeight, width / 2, kButtonHeight});
    // Starts from the original position each time, not from the current frame, so the pad moves
    // back down when the keyboard area closes.
    double padY = origScrollPadY_;
    // With a height of 320 and a keyboard area of 200, bottomTop is 120 and toolbarTop 76. The pad
    // would end at 150, past 130, so it moves to 76 + 10 - 45 = 41 and overlaps the toolbar image
    // by 10 points.
    if (padY + kScrollPadHeight > bottomTop + 10) padY = toolbarTop + 10 - kScrollPadHeight;
    scrollPad_->setFrame({(width - kScrollPadWidth) / 2, padY, kScrollPadWidth, kScrollPadHeight});
    const double triggerY = kTriggerY;
    triggerBack_->setFrame({(width - kTriggerSize) / 2, triggerY, kTriggerSize, kTriggerSize});
    triggerButton_->setFrame({(width - kTriggerSize) / 2, triggerY, kTriggerSize, kTriggerSize});
    backgroundImage_->setFrame(bounds);
}

// --- Capture -----------------------------------------------------------------------------

void TrevlinViewController::setSamplingInterval(float seconds) {
    // Values below the minimum, zero and negatives included, are raised to it.
    samplingInterval_ = std::max<pf::TimeInterval>(seconds, ShellSettings::kMinSamplingInterval);
    // A scheduled timer keeps its interval, so a running capture is restarted. That also takes a
    // new reference attitude.
    if (timer_) startMotionCapture();
}

void TrevlinViewController::startMotionCapture() {
    // Makes a second start a restart, so two timers never sample at once.
    stopMotionCapture();
    motionManager_ = std::make_unique<pf::MotionManager>(source_);
    referenceAttitude_.reset();
    if (motionManager_->isDeviceMotionAvailable()) {
        motionManager_->setDeviceMotionUpdateInterval(kMotionUpdateInterval);
        motionManager_->startDeviceMotionUpdates();
        if (auto motion = motionManager_->deviceMotion()) referenceAttitude_ = motion->attitude;
    }
    if (motionManager_->isAccelerometerAvailable()) {
        motionManager_->setAccelerometerUpdateInterval(accelerometerInterval_);
        motionManager_->startAccelerometerUpdates();
    } else if (!motionManager_->isDeviceMotionAvailable()) {
        return;
    }
    // timer_ belongs to the controller, so a strong capture in its callback would keep the
    // controller alive for as long as the capture runs.
    const std::weak_ptr<TrevlinViewController> weak = self();
    timer_ = pf::Timer::scheduled(
        samplingInterval_, true,
        [weak](pf::Timer&) {
            if (auto self = weak.lock()) self->updateDeviceMotionCapture();
        },
        {}, pf::RunLoop::main());
}

// Can be called when nothing is running, as the timer and the manager are tested first. Dropping
// the reference attitude means the next start measures from a new one.
void TrevlinViewController::stopMotionCapture() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (motionManager_) {
        motionManager_->stopDeviceMotionUpdates();
        motionManager_->stopAccelerometerUpdates();
    }
    motionManager_.reset();
    referenceAttitude_.reset();
}

void TrevlinViewController::updateDeviceMotionCapture() {
    if (!motionManager_) return;
    // Comes before the attitude test, so face-down detection works even when there is no device
    // motion.
    checkFaceDown();
    const auto motion = motionManager_->deviceMotion();
    if (!motion || !referenceAttitude_) return;
    pf::Attitude attitude = motion->attitude;
    // Expresses the attitude as a rotation from the reference, so the angles do not depend on how
    // the phone was held in absolute terms.
    attitude.multiplyByInverseOfAttitude(*referenceAttitude_);
    // Yaw drives the horizontal movement and pitch the vertical, both with the sign flipped.
    // Nothing is sent while the view is off screen.
    if (isViewLoaded() && view()->window()) sendMovementX(-attitude.yaw(), -attitude.pitch());
}

// Face down, the proximity sensor may darken the screen (ProximitySensorOn).
void TrevlinViewController::checkFaceDown() {
    const auto data = motionManager_->accelerometerData();
    if (!data) return;
    const double z = data->acceleration.z;
    // Acts only when the side changes: z going from -1 to 1 switches the setting once, and further
    // positive samples do nothing. Zero counts as face up.
    if (z > 0 && isFaceUp_) {
        const auto defaults = pf::UserDefaults::standardUserDefaults();
        // A preference that was never stored counts as off.
        pf::Device::current().setProximityMonitoringEnabled(
            !defaults.objectForKey(ShellSettings::kProximitySensorOn).isNil() &&
            defaults.boolForKey(ShellSettings::kProximitySensorOn));
        isFaceUp_ = false;
    } else if (z <= 0 && !isFaceUp_) {
        pf::Device::current().setProximityMonitoringEnabled(false);
        isFaceUp_ = true;
    }
}

// Wraps the difference into the range above -pi up to and including pi, so crossing the seam gives
// a small step. From -3.1 to 3.1 the raw difference is 6.2; ceil gives 1, and 6.2 - 6.283 leaves
// about -0.083.
double TrevlinViewController::angleDifference(double to, double from) {
    constexpr double kTwoPi = 2 * std::numbers::pi;
    const double d = to - from;
    return d - kTwoPi * std::ceil((d - std::numbers::pi) / kTwoPi);
}

void TrevlinViewController::sendMovementX(double x, double y) {
    // Returns before storing anything, so samples taken while no button is held never become the
    // starting point.
    if (!allowAirMotion_) return;
    // Both at zero marks that there is no previous sample, as resetMovement leaves it. The first
    // sample is then only stored, which keeps the pointer from jumping at the start of a hold.
    if (prevDeviceX_ == 0 && prevDeviceY_ == 0) {
        prevDeviceX_ = x;
        prevDeviceY_ = y;
        return;
    }
    const double dx = angleDifference(x, prevDeviceX_) * kPointsPerRadian;
    const double dy = angleDifference(y, prevDeviceY_) * kPointsPerRadian;
    // Small changes add up until one component passes a point.
    if (dx < -1 || dy < -1 || dx > 1 || dy > 1) {
        // The previous angles move on only after a send. At 0.4 points per sample nothing goes out
        // at 0.4 and 0.8, and the third sample sends 1.2. Both components are sent even if only
        // one passed the limit.
        handler_->sendMouseMoveX(static_cast<float>(dx), static_cast<float>(dy), true);
        prevDeviceX_ = x;
        prevDeviceY_ = y;
    }
}

void TrevlinViewController::resetMovement() {
    prevDeviceX_ = 0;
    prevDeviceY_ = 0;
}

// --- Buttons -----------------------------------------------------------------------------

void TrevlinViewController::click(bool down, bool isLeft) { handler_->sendMouseClickDown(down, isLeft, modifier()); }

void TrevlinViewController::triggerButtonDown() {
    // If the last tap's release is still queued, dropping it leaves the mouse button down and
    // hasLeftMouseDown_ true, so this press carries on from it. triggerButtonUp then sends the
    // release.
    cancel("leftUp");
    const pf::TimeInterval now = pf::Clock::uptime();
    lastTouchDownTime_ = now;
    // Tap, then hold: the hold drags.
    if (now - lastTouchUpTime_ <= kTapThenHold && hasPendingMouseDown_) {
        after(kHoldPressDelay, "initiateTapLeftDown", [this] {
            // The button may still be down from the tap whose release was cancelled; a second
            // press must not be sent then.
            if (!hasLeftMouseDown_) click(true, true);
            hasLeftMouseDown_ = true;
        });
    }
    // The delay keeps the pointer still during a quick tap, so the click lands where it was aimed.
    after(kAirMotionDelay, "enableAirMotion", [this] { allowAirMotion_ = true; });
    // Cleared only after the test above has read it; a later press needs a new tap before it can
    // drag.
    hasPendingMouseDown_ = false;
    if (auto host = host_.lock()) host->playMouseTriggerSoundDown(true);
}

void TrevlinViewController::triggerButtonUp() {
    allowAirMotion_ = false;
    cancel("enableAirMotion");
    // A hold lifted before its press was due never becomes a drag.
    cancel("initiateTapLeftDown");
    const pf::TimeInterval now = pf::Clock::uptime();
    // Ends a drag or an interrupted click before a new click may start. Two fast taps thus send
    // down, up, down, up even when the second press cancelled the first release.
    if (hasLeftMouseDown_) {
        click(false, true);
        hasLeftMouseDown_ = false;
    }
    // A short touch is a click. The press goes out now and the release after kClickLength, and the
    // pending flag lets the next press turn into a drag.
    if (now - lastTouchDownTime_ <= kTapLength) {
        hasPendingMouseDown_ = true;
        // Down until its release goes: a press that cancels the release must still end it.
        click(true, true);
        hasLeftMouseDown_ = true;
        after(kClickLength, "leftUp", [this] {
            click(false, true);
            hasLeftMouseDown_ = false;
        });
    }
    lastTouchUpTime_ = now;
    resetMovement();
    if (auto host = host_.lock()) host->playMouseTriggerSoundDown(false);
}

// Unlike the trigger, this presses at once and holds until the finger lifts, so tilting the phone
// during the hold drags. It shares the delayed call and hasLeftMouseDown_ with the trigger.
void TrevlinViewController::leftMouseButtonDown() {
    click(true, true);
    hasLeftMouseDown_ = true;
    after(kAirMotionDelay, "enableAirMotion", [this] { allowAirMotion_ = true; });
    if (auto host = host_.lock()) host->playMouseButtonSoundDown(true);
}

void TrevlinViewController::leftMouseButtonUp() {
    cancel("enableAirMotion");
    allowAirMotion_ = false;
    click(false, true);
    hasLeftMouseDown_ = false;
    // The next hold starts from where the phone points then, not from this one's last sample.
    resetMovement();
    if (auto host = host_.lock()) host->playMouseButtonSoundDown(false);
}

// Sends press and release only: holding the right button does not enable air motion.
void TrevlinViewController::rightMouseButtonDown() {
    click(true, false);
    if (auto host = host_.lock()) host->playMouseButtonSoundDown(true);
}

void TrevlinViewController::rightMouseButtonUp() {
    click(false, false);
    if (auto host = host_.lock()) host->playMouseButtonSoundDown(false);
}

// --- Scroll pad --------------------------------------------------------------------------

void TrevlinViewController::scrollpadButtonDown() {
    const pf::TimeInterval now = pf::Clock::uptime();
    // Tap, then press: this press zooms.
    if (now - lastTouchScrollUpTime_ <= kScrollDoubleTap && pendingScrollTap_) {
        isScrollZooming_ = true;
        pendingScrollTap_ = false;
        cancel("sendScrollTap");
    }
    // Count and distances belong to one press; the release uses the distances to tell a tap from a
    // scroll.
    scrollCount_ = 0;
    scrollDistanceX_ = 0;
    scrollDistanceY_ = 0;
    lastTouchScrollDownTime_ = now;
}

void TrevlinViewController::scrollpadButtonUp() {
    const pf::TimeInterval now = pf::Clock::uptime();
    // A tap is short and moves less than 2 points in total on each axis. The distances add up
    // absolute steps, so moving out and back does not pass for a tap.
    if (now - lastTouchScrollDownTime_ < kScrollTapLength && scrollDistanceX_ < 2 && scrollDistanceY_ < 2 &&
        !pendingScrollTap_) {
        pendingScrollTap_ = true;
        // Held back so that a following press can still claim the tap as the start of a zoom.
        after(kScrollTapDelay, "sendScrollTap", [this] {
            pendingScrollTap_ = false;
            handler_->sendScrollTap();
        });
    }
    lastTouchScrollUpTime_ = now;
    isScrollZooming_ = false;
}

void TrevlinViewController::handlePanGesture(pf::PanGestureRecognizer& pan) {
    const pf::Point p = pan.locationInView(scrollPad_);
    // Each gesture starts from its own first point: measuring it from where the last one
    // ended would scroll by the distance between the two.
    if (pan.state() == pf::GestureRecognizerState::Began) prevScrollPoint_ = {-1, -1};
    // The point (-1, -1) marks that there is no previous one. The first event of a gesture then
    // skips this block and only stores its position.
    if (prevScrollPoint_.x != -1 || prevScrollPoint_.y != -1) {
        const double dx = p.x - prevScrollPoint_.x;
        const double dy = p.y - prevScrollPoint_.y;
        scrollDistanceX_ += std::abs(dx);
        scrollDistanceY_ += std::abs(dy);
        if (isScrollZooming_) {
            // Zoom follows vertical movement only and ignores the scroll direction setting.
            handler_->sendMouseZoom(static_cast<int>(dy));
        } else {
            // Read on each event, so a changed setting applies at once. With natural scrolling on,
            // a step of (3.7, -5.2) is cut to (3, -5) and sent as (-3, 5).
            const int s = pf::UserDefaults::standardUserDefaults().boolForKey(ShellSettings::kScrollDirectionNatural) ? -1 : 1;
            handler_->sendMouseScrollX(s * static_cast<int>(dx), s * static_cast<int>(dy), modifier());
        }
        // The sound plays on every tenth step of a press, not on each event.
        if (++scrollCount_ % 10 == 0) {
            if (auto host = host_.lock()) host->playMouseScrollSound();
        }
    }
    prevScrollPoint_ = p;
}

} // namespace trevlin
