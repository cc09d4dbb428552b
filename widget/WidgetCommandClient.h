#pragma once
// The widget's own client of the command protocol: connects to the server the app used last
// (through WidgetConnection), logs in with the password stored for that server alone, keeps
// the computer's media state, and sends the widget's commands (media and volume keys, sleep,
// running or switching to an application). What the user sees goes to the panel through
// WidgetDisplay.
//
// Icons are decoded on a background queue; they are stored, and the panel told, on the main
// queue. Owned by the panel (shared_ptr; delayed calls hold it weakly); main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/codec/InboundList.h"
#include "widget/WidgetConnection.h"
#include "widget/WidgetDisplay.h"
#include "widget/WidgetMediaState.h"
#include "widget/WidgetSharedStore.h"

namespace trevlin::widget {

class WidgetCommandClient final : public WidgetConnectionDelegate,
                                  public std::enable_shared_from_this<WidgetCommandClient> {
    struct Key {};

public:
    static constexpr pf::TimeInterval kProgramKeyDelay = 1.0;
    static constexpr pf::TimeInterval kVolumeDownWindow = 0.2;
    static constexpr pf::TimeInterval kManagedIconDelay = 3.0;
    static constexpr pf::TimeInterval kAlbumInfoDelay = 1.0;
    // The lists are read within the bounds the app reads them by.
    static constexpr InboundList::Bounds kAppListBounds{WidgetMediaState::kMaxApplications, 4096};
    static constexpr InboundList::Bounds kAppIconListBounds{4096, 1u << 20};  // an icon's base64 picture

    static constexpr const char* kMsgNoNetwork = "No local network";
    static constexpr const char* kMsgNoNetworkDetail = "Please connect to a WIFI network";
    static constexpr const char* kMsgConnecting = "Connecting...";
    static constexpr const char* kMsgTimedOut = "Timed out connecting";
    static constexpr const char* kMsgUnableToConnect = "Unable to connect";
    static constexpr const char* kMsgConnectThroughApp = "Please connect through Corvane";
    static constexpr const char* kMsgLostConnection = "Lost connection";
    static constexpr const char* kMsgTryingToReconnect = "Trying to reconnect...";
    static constexpr const char* kErrNotFound =
        "Unable to find server to connect to. Please connect through Corvane first and try again. Would you like to run Corvane now?";
    static constexpr const char* kErrNotResolved =
        "Unable to resolve host. Please connect with Corvane and try the Widget again. Would you like to run Corvane now?";
    static constexpr const char* kErrNoStreams =
        "Unable to connect. Please use Corvane to establish a connection then try the Widget again. Would you like to run Corvane now?";
    // The system's own spelling, as the app shows it.
    static constexpr const char* kErrWrongPassword =
        "The passsword you entered is incorrect. Would you like to launch Corvane and enter the correct password now?";
    static constexpr const char* kErrPasswordRequired =
        "The server requires a password. Please enter it through Corvane and try again. Would you like to launch Corvane?";

    struct Environment {
        WidgetConnection::Environment connection;
        // The local Wi-Fi status (2: reachable by Wi-Fi); the widget connects only then.
        std::function<int()> wifiStatus;
        std::string deviceName;
    };
    // The widget's own pieces: DNS-SD, the local Wi-Fi reachability, the device's name.
    static Environment defaultEnvironment();

    static std::shared_ptr<WidgetCommandClient> create(Environment environment, WidgetDisplay& display);
    WidgetCommandClient(Key, Environment environment, WidgetDisplay& display);
    ~WidgetCommandClient() override;

    void connectToServer();
    void attemptReconnect() { connection_->attemptReconnect(); }
    // NO: the widget went away: the link and every pending retry end, once a key pressed
    // before and still waiting for its time (volume down, a program key after its mode
    // switch), for room in the socket or for the link still on its way has gone out on it.
    // YES: it is back, and keeps what link it has.
    void setViewLoaded(bool loaded);

    void sendKey(const std::string& key);
    void sendProgramKey(const std::string& key);
    void sendCommandString(const std::vector<std::string>& fields) { connection_->send(fields); }
    void volumeDownButtonTap();
    void sleepComputer();
    // A row button: switch to the application when the list has it running, else run it.
    void didTapAppButton(const std::string& key);

    const WidgetMediaState& media() const { return media_; }
    WidgetMediaState& media() { return media_; }
    WidgetSharedStore& store() { return store_; }
    const std::optional<std::string>& lastConnectedPassword() const { return lastConnectedPassword_; }
    bool isStreamsConnected() const { return connection_->isStreamsConnected(); }
    bool supressPlayerRefresh() const { return supressPlayerRefresh_; }
    WidgetConnection& connection() { return *connection_; }

    // One inbound record (fields joined by 0x1E).
    void processCommand(const std::string& record);

    // WidgetConnectionDelegate
    void connectionWillOpenService(const std::string& serviceName) override;
    void connectionOpened() override;
    void connectionFailed(WidgetConnectionFailure failure) override;
    void connectionReceivedRecord(const std::string& record) override { processCommand(record); }
    void connectionRetry() override;

private:
    struct DecodedIcon {
        std::string name;
        std::string key;
        pf::Data data;
    };

    void loginToServer();
    // A delayed key went out: the link closes now if the widget went away meanwhile.
    void delayedKeySent();
    void decodeIcons(const std::string& payload);
    void storeIcons(std::vector<DecodedIcon> icons, unsigned generation);
    void processAppData();

    Environment environment_;
    WidgetDisplay& display_;
    WidgetSharedStore store_;
    std::shared_ptr<WidgetConnection> connection_;
    WidgetMediaState media_;
    std::optional<std::string> lastConnectedPassword_;
    bool supressPlayerRefresh_ = false;
    bool didPressVolumeDown_ = false;
    int pendingProgramKeys_ = 0;
    bool closeAfterDelayedKeys_ = false;
    // Icons decoded for an earlier link are not stored.
    unsigned iconGeneration_ = 0;
};

} // namespace trevlin::widget
