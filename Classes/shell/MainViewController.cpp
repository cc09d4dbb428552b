/*
 * Wires the client, the protocol handler and the input surfaces to one root view, and turns what
 * they report into lights, panels and messages. Loading the view builds this graph in a fixed
 * order; the life-cycle calls then connect, resume or disconnect the client, whose answers come
 * back through connectionDidUpdateStatus. Delayed steps go through after(), which keeps one
 * pending run per name, so rescheduling a step replaces it. Pages that cover the screen hide the
 * surfaces first and restore them on closing, and news that arrives under such a page waits in
 * newsLink_.
 */
#include "Classes/shell/MainViewController.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/Utils.h"
#include "Classes/shell/ServerLinks.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/TrackpadView.h"
#include "Classes/shell/UIAlertImageViewViewController.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Executor.h"
#include "platform/values/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

// The checks made here ("4.0.0 or later") only need the major number.
bool systemVersionAtLeast(const std::string& version, int major) {
    // atoi stops at the first dot, so "4.3.2" gives 4 and "10.1" gives 10. Comparing the text
    // itself would sort "10.1" before "4". An empty version counts as too old.
    return !version.empty() && std::atoi(version.c_str()) >= major;
}

} // namespace

// Key is private to the class, so make_shared can reach the public constructor while callers have
// to come through here and end up with shared ownership, which self() and weakSelf() build on.
std::shared_ptr<MainViewController> MainViewController::create(Environment environment) {
    return std::make_shared<MainViewController>(Key{}, std::move(environment));
}

// defaults_ is declared before the two flags and so is ready when their checks read it. Both
// checks also write their markers, so a second hub on the same defaults would get different
// answers.
MainViewController::MainViewController(Key, Environment environment)
    : env_(std::move(environment)),
      defaults_(pf::UserDefaults::standardUserDefaults()),
      isFirstRun_(checkFirstRun(defaults_)),
      isAppUpdated_(checkAppUpdated(defaults_, env_.bundleVersion.empty() ? AppBundle::version() : env_.bundleVersion)) {}

MainViewController::~MainViewController() {
    // The call centre goes first, so no call event hops here any more.
    callCenter_.reset();
    // What is registered outside the hub has to be taken back here: the observers, the timers
    // under whatever name, and the app-wide idle timer setting, which applyPrefsToView may have
    // left disabled and which would keep the screen awake.
    for (auto token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    pf::RunLoop::main().cancelPerforms(this);
    pf::Application::shared().setIdleTimerDisabled(false);
}

// The marker is written on the first call, so a second call returns false. A stored address or
// computer name also rules out a first run: such settings show earlier use even though the marker
// was absent.
bool MainViewController::checkFirstRun(pf::UserDefaults& defaults) {
    if (defaults.boolForKey(ShellSettings::kHasRun)) return false;
    defaults.setObject("YES", ShellSettings::kHasRun);
    defaults.synchronize();
    return !defaults.objectForKey(ClientSettings::kUseIP).asString() &&
           !defaults.objectForKey(CorvaneProtocolHandler::kComputerNameKey).asString();
}

// The old version is read before it is overwritten. With "1.0" stored and "1.1" running the answer
// is true once, and false at the next launch. With nothing stored it is false, so a new install is
// not an update; a step back to an older version does count.
bool MainViewController::checkAppUpdated(pf::UserDefaults& defaults, const std::string& bundleVersion) {
    const auto stored = defaults.stringForKey(ShellSettings::kCurrentAppVersion);
    defaults.setObject(bundleVersion, ShellSettings::kCurrentAppVersion);
    defaults.synchronize();
    return stored && *stored != bundleVersion;
}

// Cancelling the same name first leaves at most one pending run per name, and the newest delay and
// closure win. Callers capture plain this, so they depend on the weak owner passed along here and
// on the destructor's cancel.
template <class F>
void MainViewController::after(pf::TimeInterval delay, const char* name, F fn) {
    pf::RunLoop::main().cancelPerforms(this, name);
    pf::RunLoop::main().performAfter(delay, weakSelf(), name, std::function<void()>(std::move(fn)));
}

// --- Object graph ------------------------------------------------------------------------

void MainViewController::viewDidLoad() {
    // This has to come first: it makes currentAppFrame_ and, where there is a factory, battery_,
    // which the next lines use.
    initView();
    if (battery_) view()->addSubview(battery_->view());
    currentAppFrame_->setHidden(true);
}

// The order matters throughout: handler and client come before the surfaces that receive them,
// labels before the typing surface, and the settings are applied last because that step uses
// nearly everything built here.
void MainViewController::initView() {
    handler_ = std::make_shared<CorvaneProtocolHandler>();
    // Without it a picture from the computer's clipboard is never offered for saving.
    handler_->setImageAlertFactory(UIAlertImageViewViewController::factory());
    client_ = Client::create(env_.client);

    // The batch opens before the default settings are written so that their synchronize is held as
    // well. The timer bounds the hold at 5 seconds in case no connection result arrives.
    startupWrites_.emplace();
    after(kStartupWriteHold, "endStartupWrites", [this] { endStartupWrites(); });
    ShellSettings::configureDefaultSettings(defaults_);
    // This flag holds for one run only: a value left by the previous run would keep
    // applicationWillResignActive from disconnecting.
    defaults_.setBool(false, ShellSettings::kForceStayConnected);
    defaults_.synchronize();

    wifiReach_ = Reachability::reachabilityForLocalWiFi();
    // netStatus_ starts as NotReachable, so this first reading only sets the baseline and cannot
    // raise the lost WiFi alert.
    updateInterfaceWithReachability(*wifiReach_);

    const std::string system =
        env_.systemVersion.empty() ? pf::Device::current().systemVersion() : env_.systemVersion;
    if (systemVersionAtLeast(system, 4)) {
        installCallCenter();
        // Covers an app that was ended during a call. It asks the client whether a link is up, so
        // client_ must exist by now; without a link the resume is left for the first connected
        // report.
        resumePendingInterrupt();
    }

    auto root = view();
    root->setBackgroundColor(pf::Color::black());
    const pf::Rect screen = pf::Screen::main().bounds();

    if (env_.surfaces.batteryGauge) battery_ = env_.surfaces.batteryGauge();

    // The field takes typed text without being seen: besides being hidden it spans y -40 to -10,
    // above the top edge. The typing surface receives it further down.
    txtInput_ = std::make_shared<pf::TextField>(pf::Rect{0, -40, 10, 30});
    txtInput_->setHidden(true);
    root->addSubview(txtInput_);

    toolbarHolder_ = std::make_shared<pf::View>(pf::Rect{0, 0, screen.width(), kToolbarHeight});
    if (auto* bar = toolbar()) {
        auto barView = bar->view();
        barView->setFrame({0, 0, screen.width(), kToolbarHeight});
        toolbarHolder_->addSubview(barView);
    }
    // The system type remembered from earlier gives the toolbar a fitting key set before there is
    // a connection; the next connected report replaces it with the client's value.
    osTypeID_ = static_cast<int>(defaults_.integerForKey(CorvaneProtocolHandler::kOSIDKey));
    if (toolbar_) toolbar_->setKeyboardOS(osTypeID_);

    buildLabels();

    keyboardBackground_ = std::make_shared<pf::View>();
    keyboardBackground_->setBackgroundColor(pf::Color::black());
    keyboardBackground_->setHidden(true);
    root->addSubview(keyboardBackground_);

    // The toolbar was made above, so here both ends exist and can be linked. Without a remote
    // panel the handler simply gets no media, module or launcher delegate.
    if (auto* holder = moduleHolder()) {
        auto holderView = holder->view();
        holderView->setFrame({0, 234, screen.width(), kModuleHolderHeight});
        holderView->setHidden(true);
        root->addSubview(holderView);
        handler_->setMediaViewDelegate(holder->mediaViewDelegate());
        if (toolbar_) toolbar_->setRemoteDelegate(moduleHolder_);
    }
    observeKeyboard();

    // The delegates must be in place before applyPrefsToView below, which can already start a
    // connection and so cause reports.
    handler_->setClient(client_);
    handler_->setDelegate(self());
    if (moduleHolder_) {
        handler_->setModuleDelegate(moduleHolder_->moduleDelegate());
        handler_->setAppLauncherDelegate(moduleHolder_->dock());
    }
    client_->setProtocolHandler(handler_);
    client_->setDelegate(self());

    for (const char* name : {SoundEffect::kScroll, SoundEffect::kMouseDown, SoundEffect::kMouseUp,
                             SoundEffect::kTriggerMouseDown, SoundEffect::kTriggerMouseUp, SoundEffect::kSwipe}) {
        sounds_.emplace_back(name, SoundEffect::soundEffectNamed(name));
    }

    // applyPrefsToView uses trackpadView_ without a null check, so it is made before the settings
    // are applied.
    trackpadView_ = TrackpadView::create(screen);
    trackpadView_->setProtocolHandler(handler_, client_);
    trackpadView_->setViewController(std::static_pointer_cast<TrackpadDelegate>(self()));
    if (env_.surfaces.typing) {
        typing_ = env_.surfaces.typing(txtInput_, lblTypedText_, handler_, std::static_pointer_cast<TypingHost>(self()));
    }

    // When a fixed address is stored, this already makes a connection attempt, ahead of the one in
    // startupRoutine.
    applyPrefsToView();
    setMainViewType(defaults_.boolForKey(ShellSettings::kPadInAirMode) ? 1 : 0);
    updateView();
}

// The connection reports use the light, the loading panel and the current application views
// without null checks, so this has to run before the client can report anything.
void MainViewController::buildLabels() {
    auto makeLabel = [] {
        auto label = std::make_shared<pf::Label>();
        label->setFont(pf::Font::named("Helvetica Neue", 36));
        label->setTextColor(pf::Color::white(1));
        label->setBackgroundColor(pf::Color::clear());
        label->setTextAlignment(pf::TextAlignment::Center);
        label->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
        label->setAdjustsFontSizeToFitWidth(true);
        label->setShadowColor(pf::Color{0, 0, 0, 0.6});
        label->setShadowOffset({1.5, 1.5});
        // Labels start fully transparent; animateMessage raises the alpha of lblAnimatedText_ when
        // there is something to show.
        label->setAlpha(0);
        return label;
    };
    lblTypedText_ = makeLabel();
    lblAnimatedText_ = makeLabel();
    view()->addSubview(lblTypedText_);
    view()->addSubview(lblAnimatedText_);

    connectionLight_ = std::make_shared<pf::ImageView>();
    view()->addSubview(connectionLight_);
    setLight(kLightRed);

    currentAppFrame_ = std::make_shared<pf::View>();
    currentAppFrame_->layer().cornerRadius = 5;
    currentAppLabel_ = std::make_shared<pf::Label>();
    currentAppIcon_ = std::make_shared<pf::ImageView>();
    currentAppFrame_->addSubview(currentAppIcon_);
    currentAppFrame_->addSubview(currentAppLabel_);
    view()->addSubview(currentAppFrame_);
    buildLoadingPanel();
    buildStatusButtons();
}

void MainViewController::buildStatusButtons() {
    const auto make = [this](const char* label, void (MainViewController::*action)()) {
        auto button = std::make_shared<pf::Button>();
        button->setAccessibilityLabel(label);
        // The hub owns the button and the button owns this closure. A strong reference to the hub
        // in it would close a cycle, and the hub would never be destroyed.
        button->addAction(
            [weak = weakSelf(), action] {
                if (auto hub = weak.lock()) (hub.get()->*action)();
            },
            pf::ControlEventTouchUpInside, this);
        view()->addSubview(button);
        return button;
    };
    swapButton_ = make(kSwapButtonLabel, &MainViewController::swapMainViewType);
    keyboardButton_ = make(kKeyboardButtonLabel, &MainViewController::toggleKeyboardControllerVisible);
    settingsButton_ = make(kSettingsButtonLabel, &MainViewController::showPrefView);
}

void MainViewController::buildLoadingPanel() {
    const double width = pf::Screen::main().bounds().width();
    // Centred across the screen: at a width of 320, x is (320 - 165) / 2 = 77.5. The panel is not
    // added to the view here; showLoading does that, and loadingText() takes having a superview to
    // mean visible.
    loadingPanel_ = std::make_shared<pf::View>(pf::Rect{(width - 165) / 2, 40, 165, 105});
    loadingPanel_->setBackgroundColor(pf::Color{0, 0, 0, 0.3});
    loadingPanel_->layer().cornerRadius = 10;
    loadingIndicator_ = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorViewStyle::WhiteLarge);
    // The 37 point indicator is centred in the 165 point panel at x = 64. It ends at y = 57, and
    // the label follows 5 points below, at 62.
    loadingIndicator_->setFrame({(165 - 37) / 2.0, 20, 37, 37});
    loadingLabel_ = std::make_shared<pf::Label>(pf::Rect{0, 20 + 37 + 5, 165, 30});
    loadingLabel_->setTextColor(pf::Color::white(1));
    loadingLabel_->setTextAlignment(pf::TextAlignment::Center);
    loadingLabel_->setFont(pf::Font::named("Helvetica Neue", 14));
    loadingPanel_->addSubview(loadingIndicator_);
    loadingPanel_->addSubview(loadingLabel_);
}

void MainViewController::installCallCenter() {
    callCenter_ = std::make_unique<pf::CallCenter>();
    // Runs on the telephony thread: only the state crosses to the main queue.
    callCenter_->setCallEventHandler([weak = weakSelf()](const pf::Call& call) {
        const pf::CallState state = call.callState;
        pf::DispatchQueue::main()->async([weak, state] {
            if (auto hub = weak.lock()) hub->handleCallEvent(state);
        });
    });
}

// The flag tells applicationWillResignActive that a call is the reason for leaving. The date is
// stored too, because the flag is lost if the app is ended during the call. Hanging up clears the
// flag but keeps the date, which resumePendingInterrupt uses up. Other call states change nothing.
void MainViewController::handleCallEvent(pf::CallState state) {
    if (state == pf::CallState::Incoming) {
        incomingCallReceived_ = true;
        defaults_.setObject(pf::Date::fromUnixTime(pf::Clock::timeIntervalSince1970()),
                            ShellSettings::kLastIncomingCallDate);
        defaults_.synchronize();
    } else if (state == pf::CallState::Disconnected) {
        incomingCallReceived_ = false;
    }
}

// --- Life cycle --------------------------------------------------------------------------

void MainViewController::applicationDidBecomeActive(bool resumed) {
    didAppResume_ = resumed;
    startupRoutine();
}

// A return to the front reconnects and settles a call's aftermath; a fresh launch shows the iPad
// tip, connects and asks for news. Both finish in activateView, unless a page covers the screen.
void MainViewController::startupRoutine() {
    isInStartupRoutine_ = true;
    if (didAppResume_) {
        // Back before the disconnect a call put off: the link stays for the user.
        pf::RunLoop::main().cancelPerforms(this, "disconnectFromServer");
        client_->reconnectToServer();
        // Only a link that is up at this moment gets the clipboard, which may have changed while
        // the app was away.
        if (client_->isConnected()) handler_->sendClipboardChange();
        const std::string system =
            env_.systemVersion.empty() ? pf::Device::current().systemVersion() : env_.systemVersion;
        // This runs after reconnectToServer because it chooses between a timed resume and a
        // waiting one by asking whether the link is up.
        if (systemVersionAtLeast(system, 4)) resumePendingInterrupt();
        // Being back in front ends the call's hold, so the next time the app leaves it follows the
        // ordinary disconnect rules.
        incomingCallReceived_ = false;
    } else {
        showIpadMessage();
        client_->connectToServer();
        checkNews();
    }
    // Under a full-screen page the surfaces stay down: the page brings them back as it closes.
    if (fullScreenViewShowing_) {
        isInStartupRoutine_ = false;
        return;
    }
    completeStartupRoutine();
}

// Reached from the timer, a settled connection or the move to the background; after the first time
// the empty batch makes it return early. If the connection settles at 1 second, the writes go out
// at 1.25 and the launch requests are released at 3.25. If it never settles, that becomes 5 and 7
// seconds.
void MainViewController::endStartupWrites() {
    pf::RunLoop::main().cancelPerforms(this, "endStartupWrites");
    if (!startupWrites_) return;
    startupWrites_.reset();
    if (launchRequests_) after(kLaunchRequestDelay, "releaseLaunchRequests", [this] { releaseLaunchRequests(); });
}

void MainViewController::completeStartupRoutine() {
    isInStartupRoutine_ = false;
    activateView();
}

// For a call the computer's media is interrupted while the link is still up, and the disconnect
// waits a second; coming back within that second cancels it in startupRoutine. Without a call the
// link closes at once, unless one of the two stay-connected settings holds it.
void MainViewController::applicationWillResignActive() {
    if (incomingCallReceived_) {
        sendInterrupt();
        after(kCallDisconnectDelay, "disconnectFromServer", [this] { disconnectFromServer(); });
    } else if (!stayConnected_ && !defaults_.boolForKey(ShellSettings::kForceStayConnected)) {
        disconnectFromServer();
    }
    // Volume capture stops even when the link stays up; appEnteredForeground starts it again.
    if (defaults_.boolForKey(ShellSettings::kUseHardwareVolumeOn)) {
        if (auto* v = volume()) v->stopCapture();
    }
}

void MainViewController::applicationDidEnterBackground() {
    // A suspended app can be ended without notice, so settings still held in the batch are written
    // now.
    endStartupWrites();
    // Away from the front the motion pointer's samples would only drain the battery.
    if (motion_) motion_->stopMotionCapture();
}

void MainViewController::appEnteredForeground() {
    if (defaults_.boolForKey(ShellSettings::kUseHardwareVolumeOn)) {
        // applyPrefsToView may have started the capture already, hence the check before starting
        // it.
        if (auto* v = volume(); v && !v->isCapturing()) v->startCapture();
    }
    // A return that never reached the background keeps the capture, and its reference, running.
    if (currentViewType_ == 1 && motion_ && !motion_->isCapturingMotion()) motion_->startMotionCapture();
}

void MainViewController::disconnectFromServer() {
    disconnectCleanup();
    client_->disconnectFromServer();
    // A search left running would log in to a computer it finds while the app is away.
    client_->abandonSearch();
    client_->stopBluetooth();
}

// Runs before a deliberate disconnect and again on a status 0 report, so each step has to bear
// being repeated.
void MainViewController::disconnectCleanup() {
    if (mediaPanel_) mediaPanel_->cleanUp();
    if (moduleHolder_) moduleHolder_->postDisconnectCleanup();
    // The empty text clears the stored status and floats nothing. If another message is still
    // animating, the empty one also takes the place of a message waiting behind it, since both
    // wait under the same timer name.
    gotStatusMessage({});
    gotApplicationChangeForApp({}, nullptr);
    if (presents(tablet_)) setTabletHidden();
}

// The tablet is a surface of its own and needs nothing further. The other modes are pages of the
// remote panel, so the panel is shown before its page is chosen; a value such as 0 or 7 leaves the
// panel on the page it had.
void MainViewController::setToMode(int mode) {
    if (mode == 4) {
        setKeyboardControllerVisible(true, KeyboardSurface::Tablet);
        return;
    }
    setKeyboardControllerVisible(true, KeyboardSurface::Remote);
    if (toolbar_) toolbar_->selectRemoteButton();
    if (!moduleHolder_) return;
    if (mode == 1) moduleHolder_->mediaMode();
    else if (mode == 2) moduleHolder_->webMode();
    else if (mode == 3) moduleHolder_->presentationMode();
}

// --- Calls -------------------------------------------------------------------------------

void MainViewController::resumePendingInterrupt() {
    // A missing entry, or one that is not a date, means that no call is on record.
    const pf::Value stored = defaults_.objectForKey(ShellSettings::kLastIncomingCallDate);
    const pf::Date* date = stored.asDate();
    if (!date) return;
    // A call dated in the future came from a clock set differently: no resume is owed.
    const double age = pf::Clock::timeIntervalSince1970() - date->unixTime();
    // A call 1800 seconds old is resumed and one exactly 3600 old still is, while at 4000 the
    // resume is dropped.
    if (age >= 0 && age <= kCallMemory) {
        // A link that stayed up takes the resume a second from now; without one the
        // resume waits for the next "connected" report, however long the reconnect takes
        // (the link that stayed up sends no such report: the Client reports changes only).
        if (client_->isConnected()) {
            after(kResumeDelay, "sendResume", [this] { sendResume(); });
        } else {
            resumeMediaOnConnect_ = true;
        }
    }
    // The date goes whether or not a resume was owed, so one call leads to one resume at most.
    defaults_.removeObjectForKey(ShellSettings::kLastIncomingCallDate);
    defaults_.synchronize();
}

// A setting that was never stored counts as on. boolForKey alone could not tell that from a stored
// "off", so the presence of a value is checked first.
void MainViewController::sendInterrupt() {
    if (!defaults_.stringForKey(ShellSettings::kMediaInterruptOn) ||
        defaults_.boolForKey(ShellSettings::kMediaInterruptOn)) {
        handler_->sendMediaInterrupt();
    }
}

// Follows the same rule as sendInterrupt; if the two differed, media could be paused and never
// resumed.
void MainViewController::sendResume() {
    if (!defaults_.stringForKey(ShellSettings::kMediaInterruptOn) ||
        defaults_.boolForKey(ShellSettings::kMediaInterruptOn)) {
        handler_->sendMediaResume();
    }
}

// --- Settings ----------------------------------------------------------------------------

void MainViewController::applyPrefsToView() {
    const auto frequency = ShellSettings::sampleFrequency(defaults_);
    samplingInterval_ = ShellSettings::samplingIntervalForFrequency(frequency);
    trackpadView_->setSamplingInterval(samplingInterval_);
    // This call makes the motion pointer if it is not there yet, even while the trackpad is the
    // view in use. Its accelerometer interval is the plain reciprocal: a frequency of 50 gives
    // 0.02 seconds.
    if (auto* motion = motionPointer()) {
        motion->setSamplingInterval(samplingInterval_);
        motion->setAccelerometerInterval(1.0 / static_cast<double>(frequency));
    }

    forceVertical_ = defaults_.boolForKey(ShellSettings::kForceVertical);
    autoWakeServer_ = defaults_.boolForKey(ClientSettings::kAutoWakeServerOn);
    stayConnected_ = defaults_.boolForKey(ShellSettings::kStayConnectedOn);
    isSleepOn_ = defaults_.boolForKey(ShellSettings::kSleepOn);
    keyBuffer_ = defaults_.boolForKey(ShellSettings::kKeyBuffer);
    if (typing_) typing_->setKeyBuffer(keyBuffer_);
    soundOn_ = defaults_.boolForKey(ShellSettings::kSoundOn);

    // The setting and the call have opposite senses: sleep allowed means that the idle timer stays
    // enabled.
    pf::Application::shared().setIdleTimerDisabled(!isSleepOn_);
    handler_->setClipboardOptionOn(defaults_.boolForKey(ShellSettings::kClipboardSyncOn),
                                   defaults_.boolForKey(ShellSettings::kClipboardAlertsOn));

    // Settings are applied repeatedly, so capture is started or stopped only when its state
    // differs from the wanted one.
    if (auto* v = volume()) {
        const bool wanted = defaults_.boolForKey(ShellSettings::kUseHardwareVolumeOn);
        if (wanted && !v->isCapturing()) v->startCapture();
        if (!wanted && v->isCapturing()) v->stopCapture();
    }

    client_->updateSettings();
    updateView();

    useFixedIP_ = false;
    // The port text read as the client and the widget read it.
    const auto settings = ClientSettings::load();
    if (!settings.hasFixedAddress()) {
        // Forgetting the address lets the same one count as new later: switching it off and on
        // again connects again.
        appliedFixedAddress_.reset();
        return;
    }
    useFixedIP_ = true;
    const std::pair<std::string, std::int32_t> address{settings.useIP, settings.usePortNumber};
    // Handing the client the same address again would log an open link out.
    if (appliedFixedAddress_ == address) return;
    appliedFixedAddress_ = address;
    client_->setIP(address.first, address.second, Client::kFixedAddressHostName);
    // A new address is tried now, also while the launch's attempt still holds off new starts.
    client_->clearConnectionBlock();
    client_->connectToServer();
}

// The factory may be absent or may return null; both end in the same log entry, before any surface
// has been hidden.
void MainViewController::showPrefView() {
    if (!prefs_) {
        if (!env_.surfaces.preferences) return missing("settings screen");
        prefs_ = env_.surfaces.preferences(weakSelf(), handler_, client_);
        if (!prefs_) return missing("settings screen");
    }
    pf::Device::current().setProximityMonitoringEnabled(false);
    hideSurfacesForFullScreen();
    present(prefs_);
}

void MainViewController::hidePrefView(bool stopSearching) {
    if (stopSearching) client_->stopSearching();
    // The check needs prefs_, so it comes before the move below.
    if (presents(prefs_)) dismissPresented();
    // The settings are made anew at each opening; these go once the call that closed them
    // has returned.
    pf::RunLoop::main().post([closed = std::move(prefs_)] {});
    applyPrefsToView();
    restoreSurfacesAfterFullScreen();
    // This comes last because showNewsWindow puts news off again while another page is presented.
    showWaitingNews();
}

// --- Connection reports ------------------------------------------------------------------

void MainViewController::connectionDidUpdateStatus(int status) {
    // Each report starts by taking the panel down; only 2 and 3 put it back with their own text. A
    // status outside 0 to 3 therefore hides the panel but leaves connectionStatus_ as it was.
    hideLoading();
    if (status >= 0 && status <= 3) connectionStatus_ = static_cast<ConnectionStatus>(status);
    switch (status) {
    case 0:
        setLight(kLightRed);
        disconnectCleanup();
        break;
    case 1:
        setLight(kLightGreen);
        osTypeID_ = client_->OSTypeID();
        if (toolbar_) toolbar_->setKeyboardOS(osTypeID_);
        animateMessage(kConnected);
        if (resumeMediaOnConnect_) {
            // Cleared before sending, so that a later reconnect does not resume media a second
            // time.
            resumeMediaOnConnect_ = false;
            sendResume();
        }
        break;
    case 2:
        setLight(kLightYellow);
        showLoading(kConnecting);
        break;
    case 3:
        setLight(kLightYellow);
        showLoading(kReconnecting);
        break;
    default:
        break;
    }
    // The first connection has settled, either way: what start-up held back is written
    // once the login's own changes (the server history) have joined it, and after the
    // screen has shown the outcome rather than before.
    if ((status == 0 || status == 1) && startupWrites_)
        after(kStartupWriteSettle, "endStartupWrites", [this] { endStartupWrites(); });
}

// Searching shares the loading panel with the connection reports, so the latest report of either
// kind decides its text.
void MainViewController::bonjourDidUpdateStatus(int status) {
    if (status == 1) showLoading(kSearching);
    else if (status == 2) showLoading(kResolving);
    else hideLoading();
}

void MainViewController::bonjourDidUpdateServices() {
    if (prefs_ && presents(prefs_)) prefs_->reloadServerTable();
}

// Bluetooth changes refresh the same server table.
void MainViewController::bluetoothUpdatedSubscribers() { bonjourDidUpdateServices(); }

void MainViewController::setLight(const char* name) {
    lightName_ = name;
    connectionLight_->setImage(pf::Image::named(name, pf::Screen::main().scale()));
}

void MainViewController::showLoading(const std::string& text) {
    loadingLabel_->setText(text);
    loadingIndicator_->startAnimating();
    view()->addSubview(loadingPanel_);
    view()->bringSubviewToFront(loadingPanel_);
}

void MainViewController::hideLoading() {
    loadingIndicator_->stopAnimating();
    loadingLabel_->setText({});
    loadingPanel_->removeFromSuperview();
}

// Before the view is loaded there is no label, and the answer is an empty string.
std::string MainViewController::floatingMessage() const {
    return lblAnimatedText_ ? lblAnimatedText_->text() : std::string{};
}

const std::vector<std::shared_ptr<pf::AlertView>>& MainViewController::alerts() const {
    return pf::Application::shared().visibleAlerts();
}

std::string MainViewController::loadingText() const {
    return loadingPanel_ && loadingPanel_->superview() ? loadingLabel_->text() : std::string{};
}

// --- Handler reports ---------------------------------------------------------------------

void MainViewController::gotStatusMessage(const std::string& message) {
    statusMessage_ = message;
    animateMessage(message);
}

void MainViewController::gotHotkeys() {
    if (functionKeys_) functionKeys_->setHotKeyNames(handler_->getCustomHotkeys());
}

void MainViewController::gotAudioVolumeChange() {
    if (auto* v = volume()) v->gotAudioVolumeChange();
}

// False means that no presentation page is up and nothing was sent, so the caller can use the
// press for something else.
bool MainViewController::sendPresentationAdvance(bool next) {
    if (!moduleHolder_ || !moduleHolder_->isPresentationMode()) return false;
    if (next) handler_->sendPresentationNext();
    else handler_->sendPresentationBack();
    return true;
}

void MainViewController::gotApplicationChangeForApp(const std::string& name, const pf::ImagePtr& icon) {
    // A lookup still pending for the previous application would otherwise put its icon beside the
    // new name.
    pf::RunLoop::main().cancelPerforms(this, "showAppIcon");
    if (name.empty()) {
        currentAppLabel_->setText({});
        currentAppLabel_->setHidden(true);
        currentAppIcon_->setHidden(true);
        currentAppFrame_->setHidden(true);
        return;
    }
    currentAppLabel_->setText(name);
    currentAppLabel_->setHidden(false);
    currentAppFrame_->setHidden(false);
    currentAppIcon_->setImage(icon);
    currentAppIcon_->setHidden(!icon);
    // The name can arrive ahead of its picture, so the handler is asked for the icon by name half
    // a second later.
    if (!icon) after(kAppIconDelay, "showAppIcon", [this, name] { showAppIcon(name); });
}

// There is one attempt only; if the icon is still not known, its view stays hidden and the name
// stands alone.
void MainViewController::showAppIcon(const std::string& name) {
    if (auto icon = handler_->getIconForAppWithName(name, {16, 16})) {
        currentAppIcon_->setImage(icon);
        currentAppIcon_->setHidden(false);
    }
}

std::string MainViewController::currentAppName() const {
    return currentAppFrame_->isHidden() ? std::string{} : currentAppLabel_->text();
}

void MainViewController::startShowView(bool show) {
    // Over a full-screen page the surfaces are that page's to bring back when it closes.
    if (show) {
        // This must be read before the loop below hides the surfaces; afterwards it would no
        // longer tell what had been showing.
        if (!fullScreenViewShowing_) keyboardShowingOnFlip_ = isKeyboardControllerVisible();
        for (auto type : {KeyboardSurface::System, KeyboardSurface::NumberPad, KeyboardSurface::FunctionKeys,
                          KeyboardSurface::Remote}) {
            hideSurface(type);
        }
        updateView();
    } else if (keyboardShowingOnFlip_ && !fullScreenViewShowing_) {
        setKeyboardControllerVisible(true);
    }
}

// --- Messages ----------------------------------------------------------------------------

void MainViewController::animateMessage(const std::string& text) {
    // One message floats at a time and only the newest one waits. If A starts at 0, B comes at 0.2
    // and C at 0.5, C replaces B and is tried at 1.3 seconds; B is never shown.
    if (isAnimatingMessage_) {
        after(kMessageDuration, "animateMessage", [this, text] { animateMessage(text); });
        return;
    }
    if (text.empty()) return;
    isAnimatingMessage_ = true;
    const double width = view()->bounds().width();
    const double y = pf::isLandscape(orientation_) ? 50 : 100;
    lblAnimatedText_->setFont(pf::Font::named("Helvetica Neue", 100));
    // The box is wider than the screen and centred on it: a width of 320 gives x = -340. Starting
    // at a quarter scale, the 100 point text first looks like 25 points and then grows.
    lblAnimatedText_->setFrame({(width - 1000) / 2, y, 1000, 200});
    lblAnimatedText_->setText(text);
    lblAnimatedText_->setAlpha(1);
    lblAnimatedText_->setTransform(pf::AffineTransform::makeScale(0.25, 0.25));
    view()->bringSubviewToFront(lblAnimatedText_);
    // The end state is set at once; the flag falls when the animation would have ended.
    lblAnimatedText_->setAlpha(0);
    lblAnimatedText_->setTransform(pf::AffineTransform::makeScale(1, 1));
    // The animator may outlive the hub, so the closure holds it weakly.
    pf::Application::shared().animator().schedule(0, kMessageDuration, [weak = weakSelf()](bool) {
        if (auto hub = weak.lock()) hub->finishMessage();
    });
}

void MainViewController::finishMessage() { isAnimatingMessage_ = false; }

void MainViewController::msgBox(const std::string& text) {
    auto alert = std::make_shared<pf::AlertView>("", text, weakSelf());
    alert->addButtonWithTitle("OK");
    // Keeps a plain message apart from the tags that alertViewClickedButtonAtIndex acts on; tag 0
    // there opens the troubleshooting page.
    alert->setTag(-1);
    alert->show();
}

void MainViewController::showIpadMessage() {
    const std::string model = env_.deviceModel.empty() ? pf::Device::current().model() : env_.deviceModel;
    std::string lower = model;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The tip is asked about only once the model is known to contain "ipad", in whatever case.
    if (lower.find("ipad") == std::string::npos || !Utils::shouldDisplayTip(kIpadTipKey)) return;
    auto alert = std::make_shared<pf::AlertView>("", kIpadMessage, weakSelf());
    alert->addButtonWithTitle("No Thanks");
    alert->addButtonWithTitle("Show Me");
    alert->setTag(kShowMeTag);
    alert->show();
}

// Index 0 is the dismissing button and does nothing; index 1 is the action, and the tag says which
// page it opens.
void MainViewController::alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) {
    if (buttonIndex != 1) return;
    if (alert.tag() == kShowMeTag) {
        pf::Application::shared().openURL(ServerLinks::serviceURL() + kTabletEditionPath);
    } else if (alert.tag() == 0) {
        pf::Application::shared().openURL(ServerLinks::serviceURL() + kTroubleshootingPath);
    }
}

// Only the hub's own WiFi watcher counts. The alert marks the step from reachable to not
// reachable, so repeated reports of a lost network stay silent.
void MainViewController::updateInterfaceWithReachability(const Reachability& reachability) {
    if (&reachability != wifiReach_.get()) return;
    const NetworkStatus status = reachability.currentReachabilityStatus();
    if (netStatus_ != NotReachable && status == NotReachable) msgBox(kLostWiFiMessage);
    netStatus_ = status;
}

// --- News --------------------------------------------------------------------------------

void MainViewController::checkNews() {
    // The reply is delivered on the main queue and may come after the hub is gone, hence the weak
    // reference. An empty item means that there is nothing to show.
    ServerLinks::checkNews(isAppUpdated_, isFirstRun_, pf::executorFor(pf::DispatchQueue::main()),
                           [weak = weakSelf()](std::optional<ServerLinks::NewsItem> item) {
                               auto hub = weak.lock();
                               if (hub && item) hub->showNewsWindow(item->link);
                           });
}

void MainViewController::showNewsWindow(const std::string& link) {
    // Over another page the news could not be presented, and hiding the surfaces now would
    // lose what that page saved of them; the news waits for the page to close. The number
    // pad and the tablet are surfaces: they make way and come back after the news.
    if (presentedViewController() && !presents(numberPad_) && !presents(tablet_)) {
        // One link is kept, so a later item replaces one that is still waiting.
        newsLink_ = link;
        return;
    }
    if (!env_.surfaces.news) return missing("news screen");
    news_ = env_.surfaces.news(weakSelf(), link);
    if (!news_) return missing("news screen");
    newsLink_ = link;
    // The surfaces are hidden before the page goes up, and messages stay suppressed until
    // newsViewDidClose lifts that again.
    hideSurfacesForFullScreen();
    client_->setSupressMessages(true);
    present(news_);
}

void MainViewController::showWaitingNews() {
    // newsLink_ stays set while its page is open, so the second check keeps the same news from
    // opening over itself.
    if (!newsLink_.empty() && !presents(news_)) showNewsWindow(newsLink_);
}

// Clearing the link marks the news as seen, so showWaitingNews will not open it again. The
// presented check needs news_ and so comes before the reset. The rest finishes the start-up that
// startupRoutine broke off under the page, then restores the surfaces.
void MainViewController::newsViewDidClose() {
    newsLink_.clear();
    if (presents(news_)) dismissPresented();
    news_.reset();
    client_->setSupressMessages(false);
    completeStartupRoutine();
    restoreSurfacesAfterFullScreen();
}

// --- Surfaces made on demand -------------------------------------------------------------

void MainViewController::missing(const char* surface) {
    // The accessors below report an absent surface on each call, so names already logged are
    // skipped.
    if (std::find(reportedMissing_.begin(), reportedMissing_.end(), surface) != reportedMissing_.end()) return;
    reportedMissing_.emplace_back(surface);
    pf::logf(pf::LogLevel::Info, "hub: the %s is not available", surface);
}

// The toolbar is made on first use. A factory that returned null is asked again at the next call.
// The raw pointer does not own the toolbar and may be null, so callers check it.
KeyboardToolbar* MainViewController::toolbar() {
    if (!toolbar_ && env_.surfaces.keyboardToolbar) {
        toolbar_ = env_.surfaces.keyboardToolbar(std::static_pointer_cast<KeyboardToolbarHost>(self()));
    }
    if (!toolbar_) missing("keyboard toolbar");
    return toolbar_.get();
}

// The factory receives handler_, so this must not be called before initView has made the handler.
ModuleHolder* MainViewController::moduleHolder() {
    if (!moduleHolder_ && env_.surfaces.moduleHolder) {
        moduleHolder_ = env_.surfaces.moduleHolder(std::static_pointer_cast<ModuleHolderDelegate>(self()), handler_);
    }
    if (!moduleHolder_) missing("remote panel");
    return moduleHolder_.get();
}

MotionPointerSurface* MainViewController::motionPointer() {
    if (!motion_ && env_.surfaces.motionPointer) {
        motion_ = env_.surfaces.motionPointer(std::static_pointer_cast<MotionPointerHost>(self()), handler_);
    }
    if (!motion_) missing("motion pointer");
    return motion_.get();
}

// applyPrefsToView calls this whatever the hardware volume setting says, so the surface exists
// from launch even when its capture is off.
VolumeSurface* MainViewController::volume() {
    if (!volume_ && env_.surfaces.volume) volume_ = env_.surfaces.volume(std::static_pointer_cast<VolumeHost>(self()), handler_);
    if (!volume_) missing("volume control");
    return volume_.get();
}

} // namespace trevlin
