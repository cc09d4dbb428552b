#pragma once
// The root screen and hub of the app. It owns the Client and the protocol handler, the
// trackpad, and every input surface (keyboard toolbar, system keyboard, number pad, function
// keys, remote panel, tablet, motion pointer), switches between them, shows what the
// connection reports (status light, loading panel, floating messages, current application),
// applies the settings, and turns life-cycle events into connects, reconnects, disconnects
// and media interrupts around phone calls.
//
// Surfaces built elsewhere come in through Environment::surfaces (see HubSurfaceFactories);
// a missing one is simply not available. The Client is made from Environment::client, so
// tests and the app host choose its transports alike.
//
// Ownership: made by create() and held by shared_ptr (the window or the app delegate).
// Timers and the call-centre hop hold it weakly. Main thread only; call events arrive on the
// telephony thread and are handed to the main queue before anything is touched.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/Client.h"
#include "Classes/connection/ClientDelegate.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/ProtocolHandlerDelegate.h"
#include "Classes/connection/Reachability.h"
#include "Classes/roles/MediaInfoPanel.h"
#include "Classes/shell/AppBundle.h"
#include "Classes/shell/HubSurfaceFactories.h"
#include "Classes/shell/KeyboardSurface.h"
#include "Classes/shell/SoundEffect.h"
#include "Classes/shell/TrackpadDelegate.h"
#include "platform/device/Telephony.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class TrackpadView;

class MainViewController final : public pf::ViewController,
                                 public ClientDelegate,
                                 public ProtocolHandlerDelegate,
                                 public TrackpadDelegate,
                                 public KeyboardToolbarHost,
                                 public TypingHost,
                                 public MotionPointerHost,
                                 public ModuleHolderDelegate,
                                 public TabletHost,
                                 public FileBrowserHost,
                                 public PreferencesHost,
                                 public NewsHost,
                                 public VolumeHost,
                                 public pf::AlertViewDelegate {
    struct Key {};

public:
    struct Environment {
        Client::Environment client;
        HubSurfaceFactories surfaces;
        // Empty: the bundle's own version, and pf::Device::current()'s model and system.
        std::string bundleVersion;
        std::string deviceModel;
        std::string systemVersion;
    };

    static constexpr const char* kLightRed = "ConnectionLightRed.png";
    static constexpr const char* kLightGreen = "ConnectionLightGreen.png";
    static constexpr const char* kLightYellow = "ConnectionLightYellow.png";
    static constexpr const char* kKeyboardDownIcon = "StatusBarKeyboardDownIcon.png";
    static constexpr const char* kKeyboardUpIcon = "StatusBarKeyboardUpIcon.png";
    static constexpr const char* kConnected = "Connected";
    static constexpr const char* kConnecting = "Connecting...";
    static constexpr const char* kReconnecting = "Reconnecting...";
    static constexpr const char* kSearching = "Searching...";
    static constexpr const char* kResolving = "Resolving...";
    static constexpr const char* kIpadTipKey = "isRunningOniPadTipDisplayed";
    static constexpr const char* kIpadMessage =
        "You are running the iPhone version on an iPad. Corvane is available as an iPad app, designed to take full "
        "advantage of the iPad screen.";
    static constexpr const char* kLostWiFiMessage =
        "Warning, lost WIFI connection. This may disable your ability to connect to your computer. Please go into "
        "the WIFI settings of your device and select a network.";
    static constexpr const char* kTabletEditionPath = "/ipad.html";
    static constexpr const char* kTroubleshootingPath = "/troubleshooting.html";
    static constexpr int kShowMeTag = 1;
    // The status bar's buttons, by their accessibility labels.
    static constexpr const char* kSwapButtonLabel = "Swap View";
    static constexpr const char* kKeyboardButtonLabel = "Keyboard Button";
    static constexpr const char* kSettingsButtonLabel = "Settings";

    static constexpr pf::TimeInterval kCallDisconnectDelay = 1.0;
    // The longest start-up holds its settings writes while the first connection settles.
    static constexpr pf::TimeInterval kStartupWriteHold = 5.0;
    static constexpr pf::TimeInterval kLaunchRequestDelay = 2.0;
    static constexpr pf::TimeInterval kStartupWriteSettle = 0.25;
    static constexpr pf::TimeInterval kResumeDelay = 1.0;
    static constexpr pf::TimeInterval kCallMemory = 3600.0;
    static constexpr pf::TimeInterval kMessageDuration = 0.8;
    static constexpr pf::TimeInterval kAppIconDelay = 0.5;
    static constexpr pf::TimeInterval kFadeDuration = 0.5;
    static constexpr pf::TimeInterval kFunctionKeysSlide = 0.4;
    static constexpr pf::TimeInterval kRemoteSlide = 0.3;
    static constexpr double kToolbarHeight = 40;
    static constexpr double kModuleHolderHeight = 257;

    static std::shared_ptr<MainViewController> create(Environment environment);
    MainViewController(Key, Environment environment);
    ~MainViewController() override;

    // --- Start-up and life cycle ----------------------------------------------------------
    // Both answered once, when the hub is made (they update the stored markers).
    bool isFirstRun() const { return isFirstRun_; }
    bool isAppUpdated() const { return isAppUpdated_; }
    static bool checkFirstRun(pf::UserDefaults& defaults);
    static bool checkAppUpdated(pf::UserDefaults& defaults, const std::string& bundleVersion);

    void viewDidLoad() override;
    // `resumed`: the app had been active before.
    void applicationDidBecomeActive(bool resumed);
    void applicationWillResignActive();
    void applicationDidEnterBackground();
    // Writes the settings that start-up held back (see startupWrites_); at once, and once.
    void endStartupWrites();
    // Keeps `hold` (on the launch's HTTP requests) until kLaunchRequestDelay after the start
    // has settled (as for its writes), so that the HTTP library and the thirty-odd libraries
    // it pulls in are not loaded while the app starts and connects.
    void holdUntilStartSettles(std::shared_ptr<void> hold) { launchRequests_ = std::move(hold); }
    void releaseLaunchRequests() { launchRequests_.reset(); }
    void appEnteredForeground();
    // 1 media, 2 web, 3 presentation, 4 tablet; anything else shows the remote panel.
    void setToMode(int mode);

    // --- What is on screen (read by the app host and tests) -------------------------------
    // The connection as the last status report left it; the status light shows it: red,
    // green, yellow, yellow.
    using ConnectionStatus = Client::ConnectionStatus;
    ConnectionStatus connectionStatus() const { return connectionStatus_; }
    // The status light's picture.
    const std::string& connectionLightName() const { return lightName_; }
    // The loading panel's text; empty while it is hidden.
    std::string loadingText() const;
    // The floating message's text (the last one shown; it stays, faded out).
    std::string floatingMessage() const;
    // The alerts on screen over the app, the front one last.
    const std::vector<std::shared_ptr<pf::AlertView>>& alerts() const;
    const std::shared_ptr<pf::Label>& lblAnimatedText() const { return lblAnimatedText_; }
    const std::shared_ptr<pf::Label>& lblTypedText() const { return lblTypedText_; }
    // The last status message; empty once cleared.
    const std::string& statusMessage() const { return statusMessage_; }
    // The presentation remote's counter, title, notes and timer; empty while none is shown.
    PresentationScreen presentationScreen() const {
        return moduleHolder_ ? moduleHolder_->presentationScreen() : PresentationScreen{};
    }
    // The current application's name; empty while none is shown.
    std::string currentAppName() const;
    const std::shared_ptr<pf::ImageView>& currentAppIcon() const { return currentAppIcon_; }
    const std::string& keyboardButtonImageName() const { return keyboardButtonImageName_; }
    const std::shared_ptr<Client>& client() const { return client_; }
    const std::shared_ptr<CorvaneProtocolHandler>& protocolHandler() const { return handler_; }
    const std::shared_ptr<TrackpadView>& trackpadView() const { return trackpadView_; }
    const std::shared_ptr<pf::TextField>& textField() const { return txtInput_; }
    // Null until the motion pointer was first shown.
    const std::shared_ptr<MotionPointerSurface>& motionPointerSurface() const { return motion_; }
    int currentViewType() const { return currentViewType_; }
    KeyboardSurface keyboardTypeShowing() const { return keyboardTypeShowing_; }
    bool incomingCallReceived() const { return incomingCallReceived_; }
    float samplingInterval() const { return samplingInterval_; }

    // --- Settings -------------------------------------------------------------------------
    void applyPrefsToView();
    void showPrefView();
    void hidePrefView(bool stopSearching) override;

    // --- Surfaces -------------------------------------------------------------------------
    void setMainViewType(int type);
    // The swap button: trackpad <-> motion pointer.
    void swapMainViewType() { setMainViewType(currentViewType_ == 1 ? 0 : 1); }
    void setKeyboardControllerVisible(bool visible, KeyboardSurface type);
    void setKeyboardControllerVisible(bool visible);
    void toggleKeyboardControllerVisible();
    bool isKeyboardControllerVisible() const;
    bool isSurfaceVisible(KeyboardSurface type) const;
    void activateView();
    void hideKeyboard() override;
    void updateView();
    unsigned supportedInterfaceOrientations() override;
    // A rotation the device made: stored, surfaces refreshed, laid out again.
    void didRotateToInterfaceOrientation(pf::InterfaceOrientation orientation);
    void motionEnded(pf::EventSubtype motion, const pf::Event& event) override;

    // --- Messages -------------------------------------------------------------------------
    void animateMessage(const std::string& text) override;
    void msgBox(const std::string& text);
    void showIpadMessage();
    void updateInterfaceWithReachability(const Reachability& reachability);
    const std::shared_ptr<Reachability>& wifiReachability() const { return wifiReach_; }

    // --- Calls and media ------------------------------------------------------------------
    void resumePendingInterrupt();
    void sendInterrupt();
    void sendResume();
    void disconnectFromServer();
    void disconnectCleanup();

    // --- Media panel ----------------------------------------------------------------------
    void hideMediaInfoView(bool hide);
    void fadeMediaInfoView(bool fade);

    // --- News -----------------------------------------------------------------------------
    void checkNews();
    void showNewsWindow(const std::string& link);
    void newsViewDidClose() override;

    // --- ClientDelegate -------------------------------------------------------------------
    void connectionDidUpdateStatus(int status) override;
    void bonjourDidUpdateStatus(int status) override;
    void bonjourDidUpdateServices() override;
    void bluetoothUpdatedSubscribers() override;

    // --- ProtocolHandlerDelegate ----------------------------------------------------------
    void gotStatusMessage(const std::string& message) override;
    void gotHotkeys() override;
    void gotApplicationChangeForApp(const std::string& name, const pf::ImagePtr& icon) override;
    void gotAudioVolumeChange() override;
    void startShowView(bool show) override;

    // --- TrackpadDelegate -----------------------------------------------------------------
    void trackpadDidMouseMovePoint(pf::Point delta) override;
    void trackpadDidScrollX(int x, int y) override;
    void trackpadDidClickDown(bool down, bool isLeft) override;
    void hasTrackpadTouches(bool touching) override;
    void playMouseButtonSoundDown(bool down) override;
    void playMouseScrollSound() override;
    void playSound(const std::string& name) override;
    void playMouseTriggerSoundDown(bool down) override;
    void playShakeSound();
    std::string getModifierString() const override;

    // --- Key bars -------------------------------------------------------------------------
    void sendKeyWithName(const std::string& key, const std::string& name) override;
    void extraKeyDown(const std::string& key, const std::string& name) override;
    void sendKeyWithoutShift(const std::string& key) override;
    void sendKeyWithModifier(const std::string& key, const std::string& modifier) override;
    void hotKeyDown(const std::string& key, const std::string& name) override;
    void shiftKeyChangedState(bool on) override;
    void modifierKeyChangedState(const std::string&, bool) override {}
    void keyboardChanged(KeyboardSurface selection) override;
    void setTabletVisible() override;
    KeyboardToolbar* typingToolbar() override { return toolbar_.get(); }

    // --- Module holder --------------------------------------------------------------------
    void showKeyboardControlOfType(pf::KeyboardType type) override;
    void hideKeyboardOfType(pf::KeyboardType type) override;
    void enterKeyboardReturn() override;
    void showFileBrowser() override;
    void addMediaInfoViewController(std::shared_ptr<MediaInfoPanel> panel) override;

    // --- Hardware volume -------------------------------------------------------------------
    std::shared_ptr<pf::View> volumeIndicatorParent() override { return view(); }
    bool sendPresentationAdvance(bool next) override;
    // Null until the volume controls were first needed, or when the app has none.
    const std::shared_ptr<VolumeSurface>& volumeSurface() const { return volume_; }

    // --- Modal surfaces -------------------------------------------------------------------
    void setTabletHidden() override;
    void closeFileBrowser() override;

    void alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) override;

private:
    std::shared_ptr<MainViewController> self() { return sharedAs<MainViewController>(); }
    std::weak_ptr<MainViewController> weakSelf() { return self(); }
    template <class F>
    void after(pf::TimeInterval delay, const char* name, F fn);

    void initView();
    void buildLabels();
    void buildLoadingPanel();
    void buildStatusButtons();
    void installCallCenter();
    void handleCallEvent(pf::CallState state);
    void startupRoutine();
    void completeStartupRoutine();
    void observeKeyboard();
    void keyboardDidShow(const pf::Notification& note);
    void keyboardWillHide(const pf::Notification& note);
    void keyboardDidHide(const pf::Notification& note);

    void showLoading(const std::string& text);
    void hideLoading();
    void setLight(const char* name);
    void finishMessage();
    void showAppIcon(const std::string& name);

    // Each surface, made on first need; null when its factory is missing.
    KeyboardToolbar* toolbar();
    ModuleHolder* moduleHolder();
    MotionPointerSurface* motionPointer();
    VolumeSurface* volume();
    // Logs, once per surface, that it is not there.
    void missing(const char* surface);

    void showSurface(KeyboardSurface type);
    void hideSurface(KeyboardSurface type);
    void showKeyboardOfType(pf::KeyboardType type);
    void showNumberPad();
    void hideNumberPad();
    void setFunctionKeysVisible(bool visible);
    void setRemoteVisible(bool visible);
    void showTablet();
    void hideTablet();
    bool presents(const std::shared_ptr<ModalSurface>& surface) const;
    void present(const std::shared_ptr<ModalSurface>& surface);
    void dismissPresented();

    // Full-screen views hide the surfaces and restore them when they close.
    void hideSurfacesForFullScreen();
    void restoreSurfacesAfterFullScreen();
    // News that came while another page was up.
    void showWaitingNews();

    const Environment env_;
    pf::UserDefaults defaults_;
    const bool isFirstRun_;
    const bool isAppUpdated_;

    std::shared_ptr<Client> client_;
    std::shared_ptr<CorvaneProtocolHandler> handler_;
    std::shared_ptr<TrackpadView> trackpadView_;

    std::shared_ptr<KeyboardToolbar> toolbar_;
    std::shared_ptr<pf::View> toolbarHolder_;
    std::shared_ptr<TypingSurface> typing_;
    std::shared_ptr<ModuleHolder> moduleHolder_;
    std::shared_ptr<MotionPointerSurface> motion_;
    std::shared_ptr<VolumeSurface> volume_;
    std::shared_ptr<BatteryGauge> battery_;
    std::shared_ptr<NumberPadSurface> numberPad_;
    std::shared_ptr<FunctionKeysSurface> functionKeys_;
    std::shared_ptr<ModalSurface> tablet_;
    std::shared_ptr<FileBrowserSurface> fileBrowser_;
    std::shared_ptr<PreferencesSurface> prefs_;
    std::shared_ptr<ModalSurface> news_;
    std::shared_ptr<MediaInfoPanel> mediaPanel_;
    std::vector<std::string> reportedMissing_;

    std::shared_ptr<pf::TextField> txtInput_;
    std::shared_ptr<pf::Label> lblTypedText_;
    std::shared_ptr<pf::Label> lblAnimatedText_;
    std::shared_ptr<pf::View> loadingPanel_;
    std::shared_ptr<pf::ActivityIndicatorView> loadingIndicator_;
    std::shared_ptr<pf::Label> loadingLabel_;
    std::shared_ptr<pf::ImageView> connectionLight_;
    std::shared_ptr<pf::View> currentAppFrame_;
    std::shared_ptr<pf::Label> currentAppLabel_;
    std::shared_ptr<pf::ImageView> currentAppIcon_;
    std::shared_ptr<pf::View> keyboardBackground_;
    std::shared_ptr<pf::Button> swapButton_;
    std::shared_ptr<pf::Button> keyboardButton_;
    std::shared_ptr<pf::Button> settingsButton_;
    std::vector<std::pair<std::string, std::shared_ptr<SoundEffect>>> sounds_;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
    std::unique_ptr<pf::CallCenter> callCenter_;
    std::shared_ptr<Reachability> wifiReach_;

    ConnectionStatus connectionStatus_ = ConnectionStatus::None;
    // Start-up changes settings many times over, from launch to the first connection's
    // login, each change followed by a synchronize: held in one batch until that first
    // connection settles and its login is taken in (or kStartupWriteHold passes, or the app
    // leaves the front), they cost one atomic replace per file instead of two fsyncs each.
    std::optional<pf::UserDefaults::SynchronizeBatch> startupWrites_;
    std::shared_ptr<void> launchRequests_;
    std::string lightName_ = kLightRed;
    std::string statusMessage_;
    std::string keyboardButtonImageName_ = kKeyboardUpIcon;
    int currentViewType_ = 0;
    KeyboardSurface keyboardTypeShowing_ = KeyboardSurface::System;
    pf::KeyboardType keyboardType_ = pf::KeyboardType::Default;
    double keyboardHeight_ = 0;
    std::function<void()> keyboardHiddenSelector_;
    bool keyboardShowingOnFlip_ = false;
    // The surface the tablet took the screen from, and whether it was up: it comes back
    // when the tablet closes.
    struct SurfaceUnderTablet {
        KeyboardSurface type = KeyboardSurface::System;
        bool shown = false;
    };
    SurfaceUnderTablet underTablet_;
    bool fullScreenViewShowing_ = false;
    bool functionKeysShown_ = false;
    bool remoteShown_ = false;
    pf::InterfaceOrientation orientation_ = pf::InterfaceOrientation::Portrait;
    NetworkStatus netStatus_ = NotReachable;
    int osTypeID_ = 0;
    float samplingInterval_ = 0;

    // Cached settings.
    bool forceVertical_ = false;
    bool autoWakeServer_ = true;
    bool stayConnected_ = false;
    bool isSleepOn_ = true;
    bool keyBuffer_ = false;
    bool soundOn_ = true;
    bool useFixedIP_ = false;
    // The fixed address last handed to the client, so that applying unchanged settings
    // leaves an open link alone.
    std::optional<std::pair<std::string, std::int32_t>> appliedFixedAddress_;

    bool resumeMediaOnConnect_ = false;
    bool incomingCallReceived_ = false;
    bool didAppResume_ = false;
    bool isInStartupRoutine_ = false;
    bool isAnimatingMessage_ = false;
    std::string newsLink_;
};

} // namespace trevlin
