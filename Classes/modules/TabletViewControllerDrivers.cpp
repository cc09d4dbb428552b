// The pen drivers that feed the tablet's surface (finger force, Quill, Kestrel) and the
// status the screen shows for them.
#include <algorithm>
#include <cstdio>

#include "Classes/modules/TabletViewController.h"
#include "Classes/shell/ShellSettings.h"
#include "NWKestrelManager/NWKestrelEvent.h"
#include "NWKestrelManager/NWKestrelManager.h"
#include "NWKestrelManager/NWKestrelPen.h"
#include "NWKestrelManager/NWKestrelTouchClassifier.h"
#include "NWKestrelManager/NWPeripheral.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/image/Image.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "quill/QuillStylusManager.h"
#include "quill/QuillTouch.h"

namespace trevlin {

namespace {

constexpr float kPenPressureFloor = 0.5f;

const char* statusTagFor(int type, bool forceTouch) {
    switch (type) {
    case TabletViewController::kFinger: return forceTouch ? "Tablet3DTouchStatusTag.png" : nullptr;
    case TabletViewController::kJaJa: return "TabletJaJaStatusTag.png";
    case TabletViewController::kQuill: return "TabletQuillStatusTag.png";
    case TabletViewController::kKestrel: return "TabletKestrelStatusTag.png";
    case TabletViewController::kWacom: return "TabletWacomStatusTag.png";
    case TabletViewController::kPencil: return "TabletPencilStatusTag.png";
    default: return nullptr;
    }
}

} // namespace

// --- Settings, start and stop ------------------------------------------------------------------

void TabletViewController::loadSettings() {
    quillManager_.reset();
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    stylusType_ = static_cast<int>(defaults.integerForKey(ShellSettings::kStylusTypeID));
    if (stylusType_ == kJaJa) stylusType_ = kFinger;
    const auto floor = defaults.integerForKey(ShellSettings::kStylusMinPressure);
    minPressure_ = floor > 0 ? static_cast<float>(floor) / 100.0f * kPenPressureFloor : 0;
    stylusBatteryLevel_ = -1;
    // A pen type chosen since the last appearance: the old driver stops for good.
    if (driverType_ != -1 && driverType_ != stylusType_) {
        if (driverType_ == kQuill) stopQuillTracking();
        if (driverType_ == kKestrel && kestrelManager_) kestrelManager_->setEnablePenInputOverNetworkIfIncompatiblePad(false);
        if (driverType_ == kFinger) stopForceTouchTracking();
        // The old pen's buttons go with it: the next sample lets the computer's button go.
        button1Down_ = button2Down_ = false;
    }
    driverType_ = stylusType_;
    if (stylusType_ != kFinger) {
        lastPressure_ = -1;
        startStylusTracking();
        setStylusStatusMessage("Disconnected");
    } else {
        lastPressure_ = 1.0f;
        setStylusStatusMessage("Alive");
        stylusHasSignal(true);
    }
}

void TabletViewController::startStylusTracking() {
    switch (stylusType_) {
    case kFinger: usePanGesture(false); startForceTouchTracking(); break;
    case kQuill: usePanGesture(true); startQuillTracking(); break;
    case kKestrel: usePanGesture(false); startKestrelTracking(); break;
    case kJaJa:
    case kWacom:
    case kPencil: usePanGesture(true); break;
    default: break;
    }
}

void TabletViewController::stopStylusTracking() {
    switch (stylusType_) {
    case kFinger: stopForceTouchTracking(); break;
    case kKestrel: stopKestrelTracking(); break;
    default: break;
    }
    closeStylusWorkspace();
}

void TabletViewController::cleanUpStylus() {
    stopStylusTracking();
    quillManager_.reset();
}

// --- Finger with force -------------------------------------------------------------------------

void TabletViewController::startForceTouchTracking() {
    if (touchPollingTimer_) return;
    setStylusStatusLight(true);
    touchPollingTimer_ = pf::Timer::scheduled(kPollingInterval, std::weak_ptr<TabletViewController>(sharedAs<TabletViewController>()),
                                              &TabletViewController::forcePollingTimerTick, {}, true, pf::RunLoop::main());
}

void TabletViewController::stopForceTouchTracking() {
    if (!touchPollingTimer_) return;
    touchPollingTimer_->invalidate();
    touchPollingTimer_.reset();
}

void TabletViewController::forcePollingTimerTick(pf::Timer&) {
    const auto touch = currentTouch_.lock();
    if (!hasForceTouch_ || !touch) return;
    const double force = touch->force();
    const double maximum = touch->maximumPossibleForce();
    if (maximum <= 0) return;
    if (force > 0) stylusHasTracked_ = true;
    sendPressure(static_cast<float>(force / maximum));
}

// --- Quill -------------------------------------------------------------------------------------

void TabletViewController::startQuillTracking() {
    quillManager_ = quill::QuillStylusManager::sharedInstance();
    quillManager_->registerView(view());
    const auto self = sharedAs<TabletViewController>();
    if (quillShortcuts_.empty()) {
        // A repeat rate of 0 runs the shortcut once at the press: a pen button acts when pressed.
        quillShortcuts_ = {
            std::make_shared<quill::QuillShortcut>("Button One", "One", std::weak_ptr<quill::QuillShortcutTarget>(self),
                                                   kButtonOneSelector, 0.0),
            std::make_shared<quill::QuillShortcut>("Button Two", "Two", std::weak_ptr<quill::QuillShortcutTarget>(self),
                                                   kButtonTwoSelector, 0.0)};
    }
    // The SDK lists every shortcut it is given in its chooser, so each of ours is given once; the
    // buttons keep what the user chose there while another pen type is in use.
    const auto offered = quillManager_->shortcuts();
    const auto isOffered = [&](const std::shared_ptr<quill::QuillShortcut>& shortcut) {
        return std::find(offered.begin(), offered.end(), shortcut) != offered.end();
    };
    if (!isOffered(quillShortcuts_[0])) quillManager_->addShortcutOptionButton1Default(quillShortcuts_[0]);
    if (!isOffered(quillShortcuts_[1])) quillManager_->addShortcutOptionButton2Default(quillShortcuts_[1]);
    quillManager_->setShortcutsEnabled(true);
    if (quillObservers_.empty()) {
        auto& center = pf::NotificationCenter::defaultCenter();
        const std::weak_ptr<TabletViewController> weak = self;
        quillObservers_.push_back(center.addObserver(weak, &TabletViewController::quillConnectionChanged,
                                                     quill::kQuillDidChangeConnectionStatusNotification));
        quillObservers_.push_back(center.addObserver(weak, &TabletViewController::quillBatteryChanged,
                                                     quill::kQuillDidChangeBatteryLevelNotification));
    }
    quillManager_->setUnconnectedPressure(1);
    quillManager_->setPalmRejectorDelegate(std::weak_ptr<quill::QuillPalmRejectionDelegate>(self));
    quillManager_->setRejectMode(true);
    // Without the SDK enabled no pen could ever connect; once its link exists, look for pens.
    if (!quillManager_->enabled()) {
        quillManager_->enable();
        pf::RunLoop::main().post([manager = std::weak_ptr<quill::QuillStylusManager>(quillManager_)] {
            if (const auto alive = manager.lock()) {
                alive->startDiscoveryAndImmediatelyConnect(true, nullptr, [](bool, const std::optional<pf::Error>&) {});
            }
        });
    }
    if (!quillPollingTimer_) {
        showPenSignal();
        quillPollingTimer_ = pf::Timer::scheduled(kPollingInterval, std::weak_ptr<TabletViewController>(self),
                                                  &TabletViewController::quillPollingTimerTick, {}, true, pf::RunLoop::main());
    }
}

// Only when another pen type is chosen: the Quill driver otherwise stays.
void TabletViewController::stopQuillTracking() {
    if (releaseQuill()) quill::QuillStylusManager::sharedInstance()->disable();
}

bool TabletViewController::releaseQuill() {
    if (!quillPollingTimer_) return false;
    quillPollingTimer_->invalidate();
    quillPollingTimer_.reset();
    for (const auto& token : quillObservers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    quillObservers_.clear();
    const auto manager = quill::QuillStylusManager::sharedInstance();
    if (manager->palmRejectorDelegate().lock().get() == static_cast<quill::QuillPalmRejectionDelegate*>(this)) {
        manager->setPalmRejectorDelegate({});
    }
    // The pen buttons no longer reach this screen. Switched off rather than taken off the
    // buttons: the SDK would save "none" over the user's choice of shortcuts.
    manager->setShortcutsEnabled(false);
    if (isViewLoaded()) manager->unregisterView(view());
    currentQuillTouch_.reset();
    return true;
}

// The Quill driver outlives a closed tablet, with the pen still connected: while the tablet or
// the app is away the pen draws nothing.
void TabletViewController::quillPollingTimerTick(pf::Timer&) {
    if (!penDraws()) return;
    const auto manager = quill::QuillStylusManager::sharedInstance();
    if (!manager->enabled()) return;
    const std::uint32_t pressure = manager->getPressure();
    if (pressure > 0) stylusHasTracked_ = true;
    sendPressure(static_cast<float>(pressure) / kQuillMaxPressure);
}

// The SDK hands a pen's touches over late (replayed once it has paired a touch with the tip,
// or bridged to the next touch): while the tablet or the app is away they draw nothing, nor
// leave a stroke open that the first touch down once back would be taken to continue.
void TabletViewController::quillStylusTouchBegan(const quill::QuillTouchSet& touches) {
    if (touches.empty() || !penDraws()) return;
    currentQuillTouch_ = touches.front();
    setCurrentLocation(touches.front()->locationInView(view().get()));
    sendTouchDown();
}

void TabletViewController::quillStylusTouchMoved(const quill::QuillTouchSet& touches) {
    if (touches.empty() || !penDraws()) return;
    setCurrentLocation(touches.front()->locationInView(view().get()));
    sendTouchMoved();
}

void TabletViewController::quillStylusTouchEnded(const quill::QuillTouchSet& touches) {
    if (touches.empty()) return;
    setCurrentLocation(touches.front()->locationInView(view().get()));
    sendTouchUp();
    currentQuillTouch_.reset();
}

void TabletViewController::quillStylusTouchCancelled(const quill::QuillTouchSet&) {
    sendTouchUp();
    currentQuillTouch_.reset();
}

bool TabletViewController::respondsToSelector(const std::string& selector) const {
    return selector == kButtonOneSelector || selector == kButtonTwoSelector;
}

void TabletViewController::performSelector(const std::string& selector, pf::Timer*) {
    // A pen button pressed while the tablet or the app is away would hold the computer's
    // button down.
    if (!penDraws()) return;
    if (selector == kButtonOneSelector) {
        toggleButtonOneDown();
    } else if (selector == kButtonTwoSelector) {
        toggleButtonTwoDown();
    }
}

void TabletViewController::quillConnectionChanged(const pf::Notification& note) {
    // A pen replaced by another posts Disconnected then Connected, and both are heard once the
    // manager is Connected again: the posted status is what says the old pen went.
    const pf::Value& posted = note.userInfo["status"];
    if (!posted.isNil() && posted.integerValue() != quill::QuillConnectionStatusConnected) letGoOfQuillPen();
    setQuillConnectionStatus();
}

// A pen gone with a button latched would hold the computer's button down for good, and its
// stroke would stay down until the finger lifts.
void TabletViewController::letGoOfQuillPen() {
    button1Down_ = button2Down_ = false;
    if (!currentQuillTouch_.expired()) sendTouchUp();  // the pen-up a lift sends
    currentQuillTouch_.reset();
    // With no stroke, no touch may come to carry the release of a button held at the computer.
    if (prevSentButtons_ != 0) sendCurrentTabletData(false);
}

void TabletViewController::setQuillConnectionStatus() {
    stylusHasSignal(false);
    const auto status = quill::QuillStylusManager::sharedInstance()->connectionStatus();
    if (status != quill::QuillConnectionStatusConnected) letGoOfQuillPen();
    switch (status) {
    case quill::QuillConnectionStatusOff: hideLoadingStatus(); setStylusStatusMessage("Off"); break;
    case quill::QuillConnectionStatusScanning: displayLoadingStatus("Scanning"); setStylusStatusMessage("Scanning"); break;
    case quill::QuillConnectionStatusPairing: displayLoadingStatus("Pairing"); setStylusStatusMessage("Pairing"); break;
    case quill::QuillConnectionStatusConnected:
        stylusHasSignal(true);
        hideLoadingStatus();
        setStylusStatusMessage("Connected");
        break;
    case quill::QuillConnectionStatusDisconnected:
        stylusHasSignal(false);
        hideLoadingStatus();
        setStylusStatusMessage("Disconnected");
        break;
    default: setStylusStatusMessage(""); break;
    }
}

void TabletViewController::quillBatteryChanged(const pf::Notification&) {
    stylusBatteryLevel_ = static_cast<int>(quill::QuillStylusManager::sharedInstance()->batteryLevel());
    setStylusStatusMessage(stylusStatus_);
}

// --- Kestrel -----------------------------------------------------------------------------------

void TabletViewController::startKestrelTracking() {
    if (kestrelManager_) {
        kestrelManager_->setEnablePenInputOverNetworkIfIncompatiblePad(true);
        // Its pens stayed connected, or went, while another type was in use.
        showPenSignal();
        return;
    }
    kestrelManager_ = kestrel::NWKestrelManager::kestrelManagerWithDelegate(
        std::static_pointer_cast<kestrel::NWKestrelDelegate>(sharedAs<TabletViewController>()));
    kestrelManager_->registerView(view());
    kestrelManager_->setEnablePenInputOverNetworkIfIncompatiblePad(true);
    showPenSignal();
    displayLoadingStatus("Scanning for kestrel");
}

void TabletViewController::stopKestrelTracking() { hideLoadingStatus(); }

void TabletViewController::kestrelManagerDidDiscoverNewPenWithName(const Manager&, const Pen& pen, const std::string&) {
    if (!kestrelIsDriving()) return;
    newlyDiscoveredPen_ = pen;
    displayLoadingStatus("Pen discovered");
    kestrelManager_->connectKestrelPen(pen);
}

void TabletViewController::kestrelManagerWillConnectPen(const Manager&, const Pen&) {
    if (kestrelIsDriving()) displayLoadingStatus("Connecting Pen");
}

void TabletViewController::kestrelManagerDidConnectPen(const Manager&, const Pen& pen) {
    if (!kestrelIsDriving()) return;
    if (pen) kestrelManager_->setPressureResponse(0, pen);
    displayLoadingStatus("Connected");
    stylusHasSignal(true);
    hideLoadingStatus();
}

void TabletViewController::kestrelManagerDidDisconnectPen(const Manager&, const Pen& pen) {
    if (!kestrelIsDriving()) return;
    // Its button-up will never come, nor its pen-up while the touch stays down. A button
    // another pen holds stays held.
    if (!kestrelButtonPen_ || kestrelButtonPen_->expired() || kestrelButtonPen_->lock() == pen)
        button1Down_ = button2Down_ = false;
    const auto stroke = kestrelStrokeTouch_.lock();
    // A stroke of a pen the SDK did not name ends once no pen is left to draw it.
    const bool strokesPenGone = kestrelStrokePen_
                                    ? kestrelStrokePen_->expired() || kestrelStrokePen_->lock() == pen
                                    : !penIsConnected();
    if (stroke && stroke->phase() != pf::TouchPhase::Ended && stroke->phase() != pf::TouchPhase::Cancelled &&
        strokesPenGone) {
        sendTouchUp();  // the pen-up a lift sends, where the pen was last seen
    } else if (!penIsConnected()) {
        // Pressed with no stroke (the tip down before its touch was taken for a pen): no pen
        // is left to lift it.
        liftPenWithoutStroke();
    }
    // No touch may come to carry the release of a button held at the computer.
    if (prevSentButtons_ != 0) sendCurrentTabletData(false);
    // A pen still connected keeps the tablet active.
    if (penIsConnected()) return;
    setStylusStatusMessage("Disconnected");
    stylusHasSignal(false);
}

void TabletViewController::kestrelManagerDidChangePressureWithoutMovingForPen(const Manager&, const Event& event, const Pen& pen) {
    if (!kestrelDraws() || !event || !kestrelPenMayPress(pen ? pen : event->pen())) return;
    if (event->pressure() > 0) stylusHasTracked_ = true;
    sendPressure(event->pressure());
}

void TabletViewController::kestrelManagerDidChangePressureForPen(const Manager&, const Event& event, const Pen& pen) {
    if (!kestrelDraws() || !event) return;
    const auto presser = pen ? pen : event->pen();
    // With its tip up the SDK reports the pen's resting value, not a reading: the stroke its
    // touch still holds, or a finger's moves after it, would be pressed again.
    if (presser && !presser->tipIsDown()) return;
    // A pen that went while its touch stayed down left that touch a pen's of no pen, and its
    // stroke ended: back with its tip down, it presses there again, so the stroke starts anew
    // rather than pressed samples going out with no stroke that its lift would not end.
    if (const auto left = kestrelStrokeTouch_.lock();
        presser && left && !kestrelStrokeInProgress() && left->phase() != pf::TouchPhase::Ended &&
        left->phase() != pf::TouchPhase::Cancelled && kestrelManager_->touchIsPen(left) && !kestrelPenOf(left)) {
        startKestrelStroke(left, presser);
    }
    if (kestrelPenMayPress(presser)) setPressure(event->pressure());
}

void TabletViewController::kestrelManagerDidChangeTouchTypeForPen(const Manager&, const Event& event, const Pen& pen) {
    if (!kestrelDraws() || !event) return;
    const auto touch = event->touch();
    if (!touch || event->touchType() != 3 || event->previousTouchType() > kestrel::NWTouchType::finger) return;
    startKestrelStroke(touch, pen ? pen : event->pen());
}

std::shared_ptr<pf::Touch> TabletViewController::kestrelStrokeInProgress() const {
    auto touch = isTouching_ ? kestrelStrokeTouch_.lock() : nullptr;
    if (!touch || touch->phase() == pf::TouchPhase::Ended || touch->phase() == pf::TouchPhase::Cancelled) return nullptr;
    return touch;
}

void TabletViewController::startKestrelStroke(const std::shared_ptr<pf::Touch>& touch, const Pen& pen) {
    if (const auto stroke = kestrelStrokeInProgress(); stroke && stroke != touch) {
        // Joined, the two pens' points would make one stroke. A stroke whose touch still holds
        // a pen keeps the computer's pen; one whose touch lost its pen (its tip went up, the pen
        // went, or the SDK found the pen here instead) ends where it was.
        if (kestrelManager_->touchIsPen(stroke) && kestrelPenOf(stroke)) {
            if (!kestrelTouchIsRefused(touch)) kestrelRefusedTouches_.push_back(touch);
            return;
        }
        setCurrentLocation(stroke->locationInView(view()));
        sendTouchUp();
    }
    // A finger's stroke (on glass that senses force every touch draws, a palm's too) is the
    // pen's when its touch is the pen's, found late; another's ends where it was: joined, a
    // line would run from it to the pen, and its lift would end the pen's stroke.
    const bool fingerStroke = isTouching_ && !kestrelStrokeInProgress();
    if (fingerStroke) {
        if (currentTouch_.lock() != touch) sendTouchUp();
        currentTouch_.reset();
    }
    forgetRefusedKestrelTouch(touch);
    const bool starts = !isTouching_;
    kestrelStrokeTouch_ = touch;
    setCurrentLocation(touch->locationInView(view()));
    sendTouchDown();
    if ((starts || fingerStroke) && isTouching_) setKestrelStrokePen(pen);
}

bool TabletViewController::kestrelTouchIsRefused(const std::shared_ptr<pf::Touch>& touch) const {
    return std::any_of(kestrelRefusedTouches_.begin(), kestrelRefusedTouches_.end(),
                       [&](const auto& refused) { return refused.lock() == touch; });
}

void TabletViewController::forgetRefusedKestrelTouch(const std::shared_ptr<pf::Touch>& touch) {
    std::erase_if(kestrelRefusedTouches_, [&](const auto& refused) {
        const auto held = refused.lock();
        return !held || held == touch;
    });
}

bool TabletViewController::kestrelPenMayPress(const Pen& pen) const {
    if (!pen) return true;
    if (kestrelStrokeInProgress() && kestrelStrokePen_) {
        const auto drawing = kestrelStrokePen_->lock();
        if (drawing && drawing != pen) return false;
    }
    return std::none_of(kestrelRefusedTouches_.begin(), kestrelRefusedTouches_.end(), [&](const auto& refused) {
        const auto touch = refused.lock();
        return touch && kestrelPenOf(touch) == pen;
    });
}

std::shared_ptr<kestrel::NWKestrelPen> TabletViewController::kestrelPenOf(const std::shared_ptr<pf::Touch>& touch) const {
    const auto event = kestrelManager_->connectionManager()->touchClassifier().kestrelEventForTouch(touch);
    return event ? event->pen() : nullptr;
}

void TabletViewController::setKestrelStrokePen(const std::shared_ptr<kestrel::NWKestrelPen>& pen) {
    if (pen) {
        kestrelStrokePen_ = pen;
    } else {
        kestrelStrokePen_.reset();
    }
}

std::shared_ptr<kestrel::NWKestrelPen> TabletViewController::kestrelPenOfEvent(const Pen& pen, const Event& event) const {
    if (pen) return pen;
    if (event->pen()) return event->pen();
    return kestrelManager_->connectionManager()->bridgePen();
}

void TabletViewController::kestrelManagerDidDetectButtonDownForPen(const Manager&, const Event& event, const Pen& pen) {
    if (!kestrelDraws() || !event) return;
    const auto presser = kestrelPenOfEvent(pen, event);
    // Another pen's stroke in progress: its buttons are the computer's pen's.
    if (!kestrelPenMayPress(presser)) return;
    if (presser) {
        kestrelButtonPen_ = presser;
    } else {
        kestrelButtonPen_.reset();
    }
    setButtonDown(true, event->button() + 1);
}

void TabletViewController::kestrelManagerDidDetectButtonUpForPen(const Manager&, const Event& event, const Pen& pen) {
    if (!kestrelDraws() || !event) return;
    // A pen lets go only of a button it pressed; another pen's stays held.
    const auto presser = kestrelPenOfEvent(pen, event);
    const auto holder = kestrelButtonPen_ ? kestrelButtonPen_->lock() : nullptr;
    if (presser && holder && holder != presser) return;
    setButtonDown(false, event->button() + 1);
}

// The pen presses nothing once its tip is up, though its touch may stay on the glass: the
// stroke goes on unpressed until the touch lifts or the tip comes down again, rather than at
// the pen's last reading. Pressed with no stroke, the pen is lifted: no touch may come to end it.
void TabletViewController::kestrelManagerDidDetectTipUpForPen(const Manager&, const Event& event, const Pen& pen) {
    if (!kestrelDraws() || !event || !kestrelPenMayPress(kestrelPenOfEvent(pen, event))) return;
    if (kestrelStrokeInProgress()) {
        setPressure(0);
    } else {
        liftPenWithoutStroke();
    }
}

void TabletViewController::kestrelManagerDidDetectLowBatteryForPen(const Manager&, const Pen&) {
    std::fprintf(stderr, "Low Battery - replace soon\n");
}

void TabletViewController::kestrelManagerDidSuggestDisablingGesturesForRegisteredViews(const Manager&) {
    if (kestrelIsDriving()) disableConflictingGestures();
}

void TabletViewController::kestrelManagerDidSuggestEnablingGesturesForRegisteredViews(const Manager&) {
    if (kestrelIsDriving()) enableConflictingGestures();
}

void TabletViewController::updateKestrelBatteryLevel() {
    const auto peripheral = newlyDiscoveredPen_ ? newlyDiscoveredPen_->peripheral() : nullptr;
    stylusBatteryLevel_ = peripheral ? peripheral->batteryLevel() : -1;
}

// --- Status ------------------------------------------------------------------------------------

void TabletViewController::setStylusStatusMessage(const std::string& text) {
    stylusStatus_ = text;
    if (stylusType_ == kKestrel) updateKestrelBatteryLevel();
    if (stylusType_ == kQuill && quillManager_) stylusBatteryLevel_ = static_cast<int>(quillManager_->batteryLevel());
    // A pen that reported its battery is connected, unless it has just gone: the level it
    // last reported outlives the connection.
    if (stylusType_ != kFinger && stylusBatteryLevel_ >= 1 && penIsConnected()) stylusStatus_ = "Connected";
}

void TabletViewController::showPenSignal() {
    const bool connected = penIsConnected();
    if (connected != stylusHasSignal_) {
        stylusHasSignal(connected);
    } else {
        setStylusStatusLight(connected);
    }
}

bool TabletViewController::penIsConnected() const {
    if (stylusType_ == kQuill) return quillManager_ && quillManager_->connectionStatus() == quill::QuillConnectionStatusConnected;
    if (stylusType_ == kKestrel) return kestrelManager_ && kestrelManager_->oneOrMorePensAreConnected();
    return false;
}

void TabletViewController::setStylusStatusLight(bool signal) {
    connectionLightImage_ = signal || stylusType_ == kFinger ? kLightGreen : kLightRed;
    if (stylusStatusConnectionLight_) {
        stylusStatusConnectionLight_->setImage(pf::Image::named(connectionLightImage_, pf::Screen::main().scale()));
    }
}

void TabletViewController::showStylusStatusTag() {
    const char* tag = statusTagFor(stylusType_, hasForceTouch_);
    statusTagImage_ = tag ? tag : "";
    if (!stylusStatusTag_) return;
    if (!tag) {
        stylusStatusTag_->setImage(nullptr);
        stylusStatusTag_->setHidden(true);
        return;
    }
    const auto image = pf::Image::named(tag, pf::Screen::main().scale());
    stylusStatusTag_->setImage(image);
    if (image) stylusStatusTag_->setBounds({0, 0, image->size().width, image->size().height});
    stylusStatusTag_->setHidden(false);
}

void TabletViewController::displayLoadingStatus(const std::string& text) {
    if (!statusFrameView_) {
        const double width = tabletView_->bounds().width();
        statusFrameView_ = std::make_shared<pf::View>(pf::Rect{width / 2 - 65, 70, 130, 80});
        statusFrameView_->setBackgroundColor(pf::Color{0, 0, 0, 0.3});
        loadingIndicatorView_ = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorViewStyle::White);
        loadingIndicatorView_->setCenter({65, 17});
        loadingIndicatorView_->startAnimating();
        statusFrameView_->addSubview(loadingIndicatorView_);
        lblLoadingStatusText_ = std::make_shared<pf::Label>(pf::Rect{0, loadingIndicatorView_->frame().maxY() + 3, 130, 30});
        lblLoadingStatusText_->setFont(pf::Font::boldSystemFont(11));
        lblLoadingStatusText_->setTextColor(pf::Color{1, 1, 1, 1});
        lblLoadingStatusText_->setTextAlignment(pf::TextAlignment::Center);
        statusFrameView_->addSubview(lblLoadingStatusText_);
        tabletView_->addSubview(statusFrameView_);
    }
    lblLoadingStatusText_->setText(text);
}

void TabletViewController::hideLoadingStatus() {
    if (!statusFrameView_) return;
    statusFrameView_->removeFromSuperview();
    statusFrameView_.reset();
    loadingIndicatorView_.reset();
    lblLoadingStatusText_.reset();
}

std::string TabletViewController::loadingStatusText() const {
    return lblLoadingStatusText_ ? lblLoadingStatusText_->text() : std::string();
}

} // namespace trevlin
