#pragma once
// The Quill SDK's one entry point: its switches, the pen's connection status, battery and
// pressure, the button shortcuts, the options, and the configuration and diagnostic services.
// The pen link reports here on the main queue; the host reads the atomic properties from any
// thread and calls the rest on the main thread. Notifications are posted on the main queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Timer.h"
#include "platform/ui/View.h"
#include "platform/values/Value.h"
#include "quill/CollaborationEventService.h"
#include "quill/QuillBT4Connection.h"
#include "quill/QuillBT4ConnectionDelegates.h"
#include "quill/QuillNullStylus.h"
#include "quill/QuillPersistentStore.h"
#include "quill/QuillReachability.h"
#include "quill/QuillShortcut.h"
#include "quill/QuillStylus.h"
#include "quill/QuillStylusMotionManager.h"
#include "quill/QuillTouchPipeline.h"

namespace quill {

inline constexpr const char* kQuillDidChangeConnectionStatusNotification = "quillStylusManagerDidChangeConnectionStatus";
inline constexpr const char* kQuillDidChangeBatteryLevelNotification = "quillStylusManagerDidChangeBatteryLevel";
inline constexpr const char* kQuillDidChangeEnabledStatusNotification = "QuillStylusManagerDidChangeEnabledStatus";
inline constexpr const char* kQuillDidChangeStylusFriendlyNameNotification = "QuillStylusManagerDidChangeStylusFriendlyName";
inline constexpr const char* kQuillButton1DownNotification = "quillStylusButton1Down";
inline constexpr const char* kQuillButton1UpNotification = "quillStylusButton1Up";
inline constexpr const char* kQuillButton2DownNotification = "quillStylusButton2Down";
inline constexpr const char* kQuillButton2UpNotification = "quillStylusButton2Up";
inline constexpr const char* kQuillSturdyButtonDownNotification = "quillStylusSturdyButtonDown";
inline constexpr const char* kQuillSturdyButtonUpNotification = "quillStylusSturdyButtonUp";
inline constexpr const char* kQuillDiscoveryAttemptedButBluetoothOffNotification =
    "net.pellmark.QuillStylusManager.discoveryAttemptedButBluetoothOff";
// The application's life-cycle notifications, by name: the SDK does not link the UI layer.
inline constexpr const char* kQuillApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kQuillApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kQuillStylusLastKnownIdentifierKey = "net.pellmark.QuillStylusLastKnownIdentifierKey";

enum QuillConnectionStatus : std::uint32_t {
    QuillConnectionStatusOff = 0,
    QuillConnectionStatusScanning = 1,
    QuillConnectionStatusPairing = 2,
    QuillConnectionStatusConnected = 3,
    QuillConnectionStatusDisconnected = 4,
};

class QuillStylusManager final : public QuillStylusConnectionDelegate,
                                 public QuillStylusStateDelegate,
                                 public QuillTouchGestureRecognizerDelegate,
                                 public QuillPressToDisconnectGestureRecognizerDelegate,
                                 public pf::GestureRecognizerDelegate,
                                 public CollaborationEventServiceDataSource,
                                 public std::enable_shared_from_this<QuillStylusManager> {
    struct Key {};

public:
    static constexpr const char* kSDKVersion = "2.7";
    static constexpr const char* kSDKBuildVersion = "2147";
    static constexpr std::uint32_t kUnconnectedPressureDefault = 1024;
    // How long the synchronous pen count waits for the main queue, in seconds.
    static constexpr double kSynchronousTimeout = 5.0;

    static std::shared_ptr<QuillStylusManager> sharedInstance();
    static std::shared_ptr<QuillStylusManager> create(std::shared_ptr<pf::Bluetooth> bluetooth,
                                                      std::shared_ptr<QuillPersistentStore> store);
    QuillStylusManager(Key, std::shared_ptr<pf::Bluetooth> bluetooth, std::shared_ptr<QuillPersistentStore> store);
    ~QuillStylusManager() override;

    // Switches.
    void enable();
    void enableWithBluetoothPowerOnAlert(bool alert);
    void disable();
    void enableOrDisableBasedOnLastKnownState();
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool reportDiagnosticData() const { return reportDiagnosticData_; }
    void setReportDiagnosticData(bool report);
    const std::optional<std::string>& eventServiceURL() const { return eventServiceURL_; }
    void setEventServiceURL(std::optional<std::string> url);
    const std::shared_ptr<CollaborationEventService>& eventService() const { return eventService_; }

    // Status.
    std::uint32_t connectionStatus() const { return connectionStatus_; }
    void setConnectionStatus(std::uint32_t status);
    bool isStylusConnected() const { return connectionStatus_ == QuillConnectionStatusConnected; }
    std::uint32_t batteryLevel() const { return batteryLevel_; }
    std::uint32_t stylusModel() const { return stylusModel_; }
    std::string stylusModelFriendlyName() const;
    const std::shared_ptr<QuillBT4Connection>& link() const { return link_; }
    // Given each pen that connects.
    const std::shared_ptr<QuillStylusMotionManager>& quillStylusMotionManager() const {
        return quillStylusMotionManager_;
    }

    // The number of pens the link knows, on the main queue; zero without a link.
    void totalNumberOfStylusesConnected(std::function<void(std::uint32_t)> completion);
    // The same, waiting at most `timeout` seconds; nothing on the main thread (whose queue
    // the answer needs) or on time-out.
    std::optional<std::uint32_t> totalNumberOfStylusesConnectedSynchronously(double timeout = kSynchronousTimeout);

    // Pressure.
    std::uint32_t getPressure() const;
    std::uint32_t unconnectedPressure() const;
    void setUnconnectedPressure(std::uint32_t pressure) { unconnectedPressure_ = pressure; }

    // The palm rejector and the recognizers; QuillTouchPipeline::standard() unless replaced
    // before the first view is registered.
    void setTouchPipeline(QuillTouchPipeline pipeline) { pipeline_ = std::move(pipeline); }

    // Views whose touches go through the rejector while a pen is connected.
    void registerView(const std::shared_ptr<pf::View>& view);
    void unregisterView(const std::shared_ptr<pf::View>& view);
    bool isViewRegistered(const std::shared_ptr<pf::View>& view) const;
    template <class T>
    static std::vector<std::shared_ptr<T>> gestureRecognizersOfClass(const pf::View& view) {
        std::vector<std::shared_ptr<T>> found;
        for (const auto& recognizer : view.gestureRecognizers()) {
            if (auto typed = std::dynamic_pointer_cast<T>(recognizer)) found.push_back(std::move(typed));
        }
        return found;
    }
    // On the key window while a pen is connected; null before the first connection.
    const std::shared_ptr<QuillPressRecognizer>& pressToDisconnectGestureRecognizer() const {
        return pressToDisconnectGestureRecognizer_;
    }

    // Palm rejection.
    bool rejectMode() const { return store_->rejectionEnabled(); }
    void setRejectMode(bool on);
    void updateReject();
    std::weak_ptr<QuillPalmRejectionDelegate> palmRejectorDelegate() const { return palmRejectorDelegate_; }
    void setPalmRejectorDelegate(std::weak_ptr<QuillPalmRejectionDelegate> delegate);
    // The rejector's settings; off and 0 without one.
    bool lineSmoothingEnabled() const;
    void setLineSmoothingEnabled(bool on);
    float lineSmoothingAmount() const;
    // Clamped to 0..1.
    void setLineSmoothingAmount(float amount);
    double suggestionToEnableGesturesDelay() const { return suggestionToEnableGesturesDelay_; }
    // Negative delays become 0.
    void setSuggestionToEnableGesturesDelay(double seconds);
    std::uint64_t writingStyle() const { return store_->writingStyle(); }
    void setWritingStyle(std::uint64_t style);

    // Shortcuts.
    void addShortcutOption(const std::shared_ptr<QuillShortcut>& shortcut);
    void addShortcutOptionButton1Default(const std::shared_ptr<QuillShortcut>& shortcut);
    void addShortcutOptionButton2Default(const std::shared_ptr<QuillShortcut>& shortcut);
    void setButton1Shortcut(const std::shared_ptr<QuillShortcut>& shortcut);
    void setButton2Shortcut(const std::shared_ptr<QuillShortcut>& shortcut);
    std::shared_ptr<QuillShortcut> button1Shortcut() const { return button1Shortcut_.lock(); }
    std::shared_ptr<QuillShortcut> button2Shortcut() const { return button2Shortcut_.lock(); }
    std::vector<std::shared_ptr<QuillShortcut>> shortcuts() const { return shortcuts_; }
    bool shortcutsEnabled() const { return shortcutsEnabled_; }
    void setShortcutsEnabled(bool on) { shortcutsEnabled_ = on; }

    void forgetStylus();
    // Forgets the pen and, unless the "net.pellmark.enableTurnOffStylus" option is off, turns
    // it off; the radio is reset half a second later when the SDK is enabled. Status Off.
    void forgetAndTurnOffStylus();
    void disconnectStylus();
    void resetBluetooth();

    // Scans for pens; without the SDK enabled the completion gets at once an error of code 99.
    // Asked right after enabling, the scan starts once the link is made (a main-queue turn
    // later). The discovery block hears of each pen found, on the main queue.
    using DiscoveryBlock = std::function<void(const std::string& name, std::uint32_t model)>;
    using DiscoveryCompletion = std::function<void(bool success, const std::optional<pf::Error>& error)>;
    void startDiscoveryWithCompletionBlock(DiscoveryCompletion completion) {
        startDiscoveryAndImmediatelyConnect(true, nullptr, std::move(completion));
    }
    void startDiscoveryAndImmediatelyConnect(bool immediately, DiscoveryBlock discovery, DiscoveryCompletion completion);
    void stopDiscovery();

    // The debug and orientation options, read back as they stand, and the main pen's
    // transmitter power and receiver gain; any other key throws pf::Exception "Invalid Key".
    bool setOptionValue(const pf::Value& value, const std::string& key);
    pf::Value optionValueForKey(const std::string& key) const;

    // The link's reports.
    void quillStylusDiscovered(const std::shared_ptr<QuillStylus>& stylus) override;
    void quillStylusPairing(const std::shared_ptr<QuillStylus>& stylus) override;
    void quillStylusConnected(const std::shared_ptr<QuillStylus>& stylus) override;
    void quillStylusWillDisconnect(const std::shared_ptr<QuillStylus>& stylus) override;
    void quillStylusDisconnected(const std::shared_ptr<QuillStylus>& stylus) override;
    void quillStylusUnsupported() override;
    void quillStylusDiscoveryCancelled() override;
    void quillStylusPressed() override;
    void quillStylusReleased() override;
    void quillStylusButton1Pressed() override;
    void quillStylusButton1Released() override;
    void quillStylusButton2Pressed() override;
    void quillStylusButton2Released() override;
    void quillStylusPressureUpdate(std::uint32_t pressure) override;
    void quillStylusBatteryLevelUpdate(const std::shared_ptr<QuillStylus>& stylus, std::uint32_t percentage) override;

    // The registered views' touches, passed to the rejector only while Connected.
    void touchGestureRecognizerDidDetectTouchesBeganWithPressure(pf::GestureRecognizer& recognizer,
                                                                  const pf::TouchSet& touches) override;
    void touchGestureRecognizerDidDetectTouchesMovedWithPressure(pf::GestureRecognizer& recognizer,
                                                                  const pf::TouchSet& touches) override;
    void touchGestureRecognizerDidDetectTouchesCancelledWithPressure(pf::GestureRecognizer& recognizer,
                                                                      const pf::TouchSet& touches) override;
    void touchGestureRecognizerDidDetectTouchesEndedWithPressure(pf::GestureRecognizer& recognizer,
                                                                  const pf::TouchSet& touches) override;
    void gestureRecognizerDidDetectPressToDisconnect(pf::GestureRecognizer& recognizer) override;
    // The press recognizer works beside every other one and sees every touch.
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(pf::GestureRecognizer&,
                                                                             pf::GestureRecognizer&) override {
        return true;
    }
    bool gestureRecognizerShouldReceiveTouch(pf::GestureRecognizer&, const pf::Touch&) override { return true; }

    // The diagnostic service's data source.
    std::int64_t userWritingPosition() override { return static_cast<std::int64_t>(writingStyle()); }
    std::optional<std::string> userShortcutOne() override;
    std::optional<std::string> userShortcutTwo() override;

    void fetchConfigurationFile(QuillNetworkStatus status);

    // Opens the contextual help page; the error when the help host is unreachable (501) or no
    // application opens the link (500), shown in an alert when asked.
    std::optional<pf::Error> launchHelpAndShowAlertOnError(bool showAlert) const;
    static void showHelpAlertWithError(const std::optional<pf::Error>& error);

    // The connected pen's facts; empty without one.
    std::string firmwareVersion() const;
    std::string hardwareVersion() const;
    std::string serialNumber() const;
    bool stylusSupportsFriendlyName() const;
    // The name stored on the pen (read synchronously), else the model's name.
    std::string stylusFriendlyName() const;
    // Stored on the pen; posts kQuillDidChangeStylusFriendlyNameNotification on success.
    void setStylusFriendlyName(const std::string& name);
    std::uint32_t stylusShortcutButtonCount() const;

    // The main pen's LED and storage requests, in QuillStylus's forms; without a pen they
    // fail as QuillNullStylus answers them.
    using OptionalError = std::optional<pf::Error>;
    double defaultLEDColorTransitionTime() const;
    void setDefaultLEDColorTransitionTime(double seconds);
    std::optional<pf::Color> readCurrentLEDColor(OptionalError* error, QuillStylus::ColorBlock block) const;
    void readIdentityLEDColorWithCompletionBlock(QuillStylus::ColorBlock block) const;
    std::optional<pf::Color> readIdentityLEDColor(OptionalError* error) const;
    bool writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime, OptionalError* error,
                              QuillStylus::SuccessBlock block) const;
    // With defaultLEDColorTransitionTime().
    bool writeCurrentLEDColor(const std::optional<pf::Color>& color, OptionalError* error,
                              QuillStylus::SuccessBlock block) const;
    bool writeIdentityLEDColor(const std::optional<pf::Color>& color, OptionalError* error,
                               QuillStylus::SuccessBlock block) const;
    void displayIdentityColor() const;
    void previewLEDColor(const pf::Color& color) const;
    void readFactoryCleanStateWithCompletionBlock(QuillStylus::SuccessBlock block) const;
    bool isFactoryClean(OptionalError* error) const;
    std::optional<std::string> readFriendlyName(OptionalError* error, QuillStylus::StringBlock block) const;
    bool writeFriendlyName(const std::string& name, OptionalError* error, QuillStylus::SuccessBlock block) const;
    std::optional<std::string> readCurrentURLString(OptionalError* error, QuillStylus::StringBlock block) const;
    bool writeCurrentURLString(const std::string& url, OptionalError* error, QuillStylus::SuccessBlock block) const;
    std::optional<std::string> readURLStringAtIndex(std::size_t index, OptionalError* error,
                                                    QuillStylus::StringBlock block) const;
    void enumerateURLStringsWithBlock(const QuillStylus::URLEnumerationBlock& block) const;
    std::size_t urlStringsCount() const;
    std::optional<std::string> readOwnerLink(OptionalError* error, QuillStylus::StringBlock block) const;
    bool writeOwnerLink(const std::string& link, OptionalError* error, QuillStylus::SuccessBlock block) const;
    std::optional<pf::Data> readPreferenceData(OptionalError* error, QuillStylus::DataBlock block) const;
    bool writePreferenceData(const pf::Data& data, OptionalError* error, QuillStylus::SuccessBlock block) const;
    bool resetToFactoryDefaults(OptionalError* error, QuillStylus::SuccessBlock block) const;

    // "app-closed" and a disconnect on going to the background, "app-opened" and a reconnect
    // on coming back.
    void handleBackgroundNotification();
    void handleForegroundNotification();

private:
    void createOrDestroyCollaborationServices();
    std::shared_ptr<QuillStylus> mainStylus() const { return link_ ? link_->mainStylus() : nullptr; }
    // `call` with the main pen, or with the null pen when there is none.
    template <class Call>
    decltype(auto) toMainStylus(Call&& call) const {
        if (const auto stylus = mainStylus()) return call(*stylus);
        return call(nullStylus_);
    }
    void logEvent(const char* name, const std::shared_ptr<QuillStylus>& stylus);
    // `started` is what the button's press started, for its release to stop.
    void buttonPressed(const std::shared_ptr<QuillShortcut>& shortcut, const char* notification,
                       std::weak_ptr<QuillShortcut>& started);
    void buttonReleased(const std::shared_ptr<QuillShortcut>& shortcut, const char* notification,
                        std::weak_ptr<QuillShortcut>& started);
    void postSturdyButton(const char* notification) const;
    // The clean-up of a pen that is gone, ending in `status`.
    void letGoOfStylus(std::uint32_t status);
    // Ends the buttons' repeating shortcuts, for a pen whose buttons will not be heard again.
    void stopButtonShortcuts();
    void checkIntegrityOfPairingState();
    void loadPersistedData();
    void startTrackingAllTouchesInKeyWindow();
    void stopTrackingAllTouchesInKeyWindow();
    void addGestureRecognizerToWindow(const std::shared_ptr<pf::View>& window);

    const std::shared_ptr<pf::Bluetooth> bluetooth_;
    const std::shared_ptr<QuillPersistentStore> store_;
    std::shared_ptr<QuillBT4Connection> link_;
    const std::shared_ptr<QuillStylusMotionManager> quillStylusMotionManager_ =
        std::make_shared<QuillStylusMotionManager>();
    QuillTouchPipeline pipeline_ = QuillTouchPipeline::standard();
    std::weak_ptr<QuillPalmRejectionDelegate> palmRejectorDelegate_;
    const QuillNullStylus nullStylus_{};
    std::vector<std::shared_ptr<QuillPenTouchRecognizer>> quillTouchGestureRecognizers_;
    std::shared_ptr<QuillPressRecognizer> pressToDisconnectGestureRecognizer_;
    std::vector<pf::NotificationCenter::ObserverToken> keyWindowObservers_;
    double suggestionToEnableGesturesDelay_ = 1.0;

    bool enabled_ = false;
    std::uint64_t switchTurns_ = 0;  // enables and disables so far: a pending enable acts only if last
    std::atomic<std::uint32_t> connectionStatus_{QuillConnectionStatusOff};
    std::atomic<std::uint32_t> batteryLevel_{0};
    std::atomic<std::uint32_t> stylusModel_{0};
    std::atomic<std::uint32_t> pressure_{0};
    std::atomic<std::uint32_t> unconnectedPressure_{0};
    std::atomic<bool> shortcutsEnabled_{true};
    mutable std::mutex friendlyNameMutex_;
    std::string stylusModelFriendlyName_;
    bool enableStylusPowerOff_ = true;

    std::vector<std::shared_ptr<QuillShortcut>> shortcuts_;
    std::map<std::string, std::shared_ptr<QuillShortcut>> shortcutLookup_;
    std::weak_ptr<QuillShortcut> button1Shortcut_;
    std::weak_ptr<QuillShortcut> button2Shortcut_;
    std::weak_ptr<QuillShortcut> button1Started_;
    std::weak_ptr<QuillShortcut> button2Started_;

    DiscoveryBlock discoveryBlock_;
    DiscoveryCompletion discoveryCompletion_;
    std::optional<bool> scanOnceLinked_;  // immediately-connect flag of a scan asked before the link existed
    std::shared_ptr<pf::Timer> resetTimer_;
    std::shared_ptr<pf::Timer> pairingTimer_;
    bool reportDiagnosticData_ = false;
    std::optional<std::string> eventServiceURL_;
    std::shared_ptr<CollaborationEventService> eventService_;
    std::shared_ptr<QuillReachability> configurationServerReachability_;
    bool configurationFetchInProgress_ = false;
    std::vector<pf::NotificationCenter::ObserverToken> lifecycleObservers_;
};

}  // namespace quill
