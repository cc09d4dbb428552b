#pragma once
// The app's one connection manager for one desktop server. It finds the server (the USB
// channel first when asked, else a fixed address, else a DNS-SD search), opens the TCP
// stream pair, logs in, chooses the transport of every outgoing record (USB channel,
// Bluetooth LE link, UDP side channel, TCP), cuts inbound bytes into records for the
// protocol handler, keeps the logged-in state, watches for a silent link, reconnects, and
// reports connection and search status to its delegate. Received files go to "VeskTemp" in
// the app's temporary directory, emptied when the Client is made.
//
// Ownership: made by Client::create() and held by shared_ptr (timers, streams and the
// transports it owns only hold it weakly; the UDP socket, which keeps its delegate alive,
// gets a forwarder holding the Client weakly, and is closed when replaced or when the Client
// goes). The delegate and the protocol handler are not owned. The USB channel, the Bluetooth
// LE link, the DNS-SD browser, the alert presenter, the URL opener, the device identity and
// the Wi-Fi question come in through the Environment, so that the real ones and test fakes
// plug in alike.
//
// Threads: main thread only; every event and delayed call runs on the main run loop.
// Passwords live in the keychain (ServerPasswords) and are never logged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/AlertPresenter.h"
#include "Classes/connection/BluetoothConnectivity.h"
#include "Classes/connection/ClientDelegate.h"
#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/ConnectionAlerts.h"
#include "Classes/connection/LoopUdpSocket.h"
#include "Classes/connection/ProtocolHandler.h"
#include "Classes/connection/ReceivedFileStore.h"
#include "Classes/connection/RecordSender.h"
#include "Classes/connection/RecordReader.h"
#include "Classes/connection/ServerPasswords.h"
#include "Classes/connection/ServiceBrowser.h"
#include "Classes/connection/USBConnectivity.h"
#include "Classes/connection/Utils.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Data.h"
#include "platform/net/SocketStream.h"
#include "platform/dispatch/Timer.h"

namespace trevlin {

class Client final : public std::enable_shared_from_this<Client>,
                     public RecordSender,
                     public ReceivedFileStore,
                     public pf::StreamDelegate,
                     public USBConnectivityDelegate,
                     public BluetoothConnectivityDelegate,
                     public ServiceBrowserDelegate {
    struct Key {};

public:
    struct DeviceIdentity {
        std::string identifierForVendor;  // standard UUID text
        std::string name;                 // user-visible device name
        std::string systemVersion;
    };

    struct Environment {
        // Left empty, each of these four takes the app's own: pf::Device::current(), a
        // ViewAlertPresenter, pf::UrlOpener::shared(), and Reachability's local Wi-Fi status.
        std::function<DeviceIdentity()> deviceIdentity;
        std::shared_ptr<AlertPresenter> alertPresenter;
        std::function<void(const std::string& url)> openURL;
        // Whether the local Wi-Fi network is there (chooses alert texts, reconnect marks);
        // asked each time it matters.
        std::function<bool()> localWiFiReachable;
        // Each may be empty: that transport (or the search) is then unavailable.
        std::function<std::shared_ptr<USBConnectivity>()> makeUSBConnectivity;
        std::function<std::shared_ptr<BluetoothConnectivity>()> makeBluetoothConnectivity;
        std::function<std::shared_ptr<ServiceBrowser>()> makeServiceBrowser;
        // Wake-on-LAN destination; the limited broadcast unless a test points it elsewhere.
        std::string wakeHost = "255.255.255.255";
        std::uint16_t wakePort = 60000;
        std::string keychainGroup = ServerPasswords::kAccessGroup;
    };

    static constexpr const char* kServiceType = "_mobileremote._tcp";
    static constexpr const char* kServiceDomain = "local";
    static constexpr const char* kTempDirName = "VeskTemp";
    static constexpr const char* kFixedAddressHostName = "CONNECTEDIP";
    static constexpr const char* kPeerToPeerTxtKey = "IncludesPeerToPeer";
    static constexpr std::size_t kReadSize = 1024;

    static constexpr pf::TimeInterval kConnectionBlockTimeout = 10.0;
    static constexpr pf::TimeInterval kUSBTimeout = 1.0;
    static constexpr pf::TimeInterval kUSBReconnectTimeout = 3.0;
    static constexpr pf::TimeInterval kSearchTimeout = 15.0;
    static constexpr pf::TimeInterval kResolveTimeout = 9.0;
    static constexpr pf::TimeInterval kOpenStreamsTimeout = 10.0;
    static constexpr pf::TimeInterval kLoginTimeout = 20.0;
    static constexpr pf::TimeInterval kWatchdogInterval = 5.0;
    static constexpr pf::TimeInterval kSilenceLimit = 10.0;
    static constexpr pf::TimeInterval kBluetoothRetryDelay = 0.5;

    // Alert texts, exactly as the user sees them.
    static constexpr const char* kTitleUnableToConnect = "Unable to connect";
    static constexpr const char* kTitleUnableToReconnect = "Unable to reconnect";
    static constexpr const char* kTitleConnectionRefused = "Connection Refused";
    static constexpr const char* kTitleWarning = "Warning";
    static constexpr const char* kMsgUnableToResolve =
        "Unable to resolve service. Please try restarting the server software and try again. Would you like help "
        "troubleshooting?";
    static constexpr const char* kMsgNoOriginalServer =
        "Could not find the original server to connect to. Please make sure WIFI is enabled and the server is "
        "running. Would you like help troubleshooting?";
    static constexpr const char* kMsgNoServer = "Could not find a server to connect to, would you like help troubleshooting?";
    static constexpr const char* kMsgNoServerNoWiFi =
        "Could not find a server to connect to. You are currently not connected to a WIFI network, which is very "
        "likely the problem. Please correct this and try again. Would you like help troubleshooting?";
    static constexpr const char* kMsgConnectionRefused =
        "Unable to connect to server. Would you like help troubleshooting?";
    static constexpr const char* kMsgCheckIPAndPort =
        "Unable to connect, please check that your IP and Port are correct. Would you like help troubleshooting?";
    static constexpr const char* kMsgServerPeerToPeerOnly =
        "The server has peer-to-peer enabled, but the app does not. For best performance please enable or disable "
        "peer-to-peer in both places and connect again.";
    static constexpr const char* kMsgAppPeerToPeerOnly =
        "The app has peer-to-peer enabled, but the server does not. For best performance please enable or disable "
        "peer-to-peer in both places and connect again.";
    static constexpr const char* kMsgBluetoothRetry =
        "Bluetooth unavailable. Please turn Bluetooth off and on in your device settings and try connecting again.";
    static constexpr const char* kMsgBluetoothRequired =
        "Bluetooth is required for peer to peer connections. Please make sure Bluetooth is enabled in your device "
        "settings or turn this feature off.";

    // Empties and re-creates the temporary file directory, then reads the settings.
    static std::shared_ptr<Client> create(Environment environment);
    Client(Key, Environment environment);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void setDelegate(std::weak_ptr<ClientDelegate> delegate) { delegate_ = std::move(delegate); }
    void setProtocolHandler(std::weak_ptr<ProtocolHandler> handler) { protocolHandler_ = std::move(handler); }

    // --- Starting a connection -----------------------------------------------------------
    void loadSettings();
    // Ignored while a start is under way (until a login succeeds or 10 s have passed).
    void connectToServer();
    // Ends that block at once: a refused login is over, and the retry must start anew.
    void clearConnectionBlock();
    void connectToServer2();
    void connectToServerRaw();
    // Fixed address: stores it and logs out.
    void setIP(const std::string& address, std::int32_t port, const std::string& name);
    void connectToAddress(const std::string& address, std::int32_t port);
    void connectToService(const pf::DnsSdResolvedService& resolved);
    void loginToServer();

    // --- DNS-SD search -------------------------------------------------------------------
    void startBonjourSearch();
    // With `resolve`, the first suitable service is resolved and connected; else only listed.
    void startSearchingWithResolve(bool resolve);
    void stopSearching();
    void stopSearchingresolving();
    void resolveService(const pf::DnsSdService& service, pf::TimeInterval timeout);
    const std::vector<pf::DnsSdService>& getServices() const { return services_; }
    int bonjourStatusType() const { return bonjourStatusType_; }

    // --- Sending -------------------------------------------------------------------------
    void sendCommandString(const std::vector<std::string>& fields);
    // Ordinary records: USB channel, else the primary Bluetooth LE link, else TCP.
    void sendData(const std::string& record) override;
    // Realtime records: USB channel, else Bluetooth LE while logged in, else UDP once the
    // server answered there, else as ordinary records.
    void sendRealtimeData(const std::string& record) override;
    void sendDataDetailed(const std::string& record);
    // Queues the record and its 0x04 for the TCP stream; queued bytes survive a lost link.
    void sendDataStream(const std::string& record);
    void sendOutputBuffer();
    bool sendUDPData(const std::string& record);
    bool sendUDPDataRaw(const std::string& record);
    void pingUDP();

    // --- Receiving -----------------------------------------------------------------------
    // Bytes from the TCP stream or the USB channel; every complete record and file block is
    // handled, in order.
    void processDataChunk(const pf::Data& chunk);
    // Drops a record that is not valid UTF-8.
    void preProcessCommand(std::string_view bytes);
    void processCommand(const std::string& text);
    static Utils::Range rangeOfData(const pf::Data& pattern, const pf::Data* data, Utils::Range range) {
        return Utils::rangeOfData(pattern, data, range);
    }

    // --- Temporary files -----------------------------------------------------------------
    std::string getPathForLocalTempDir() const;
    // Nothing for a name that is not one safe path component.
    std::optional<std::string> getPathForLocalfile(const std::string& name) const override;
    std::optional<pf::Data> getLocalfile(const std::string& name, bool deleteAfter) const;
    void initTempFileDir() const;
    void clearTempFiles() const;

    // --- Link state ----------------------------------------------------------------------
    void setConnected(bool connected);
    bool isConnected() const { return isConnected_; }
    void disconnectFromServer();
    void updateSettings();
    void reconnectToServer();
    void reconnectToServer2();
    void checkPeerToPeer(bool serverUsesPeerToPeer);

    bool isConnectedAnyWIFI() const;
    bool isConnectedWIFI() const;
    bool isConnectedWIFIDirect() const;
    bool hasStreamingConnection() const;
    bool isConnectedBluetooth() const;
    bool isPrimaryBluetooth() const;
    bool isConnectedAndLoggedInBluetooth() const;
    bool bluetoothHasSubscribers() const;
    std::string getBluetoothSubscriberName() const;
    bool usesPeerToPeerNetworking() const { return settings_.includesPeerToPeer; }
    // The socket-library path is not built, so there is never such a connection, and its
    // host and port are always the empty text and 0.
    bool clientHasConnection() const { return false; }
    std::string connectedHost() const { return {}; }
    std::int32_t connectedPort() const { return 0; }
    int connectionStatusType() const { return connectionStatusType_; }
    bool isUDPActive() const { return isUDPActive_; }
    const std::string& connectionWarning() const { return connectionWarning_; }

    // --- Names and server facts ----------------------------------------------------------
    const std::string& getServerName() const { return serverName_; }
    void setServerName(const std::string& name) { serverName_ = name; }
    const std::string& getConnectedHostName() const { return connectedHostName_; }
    std::optional<std::string> getConnectedServerName() const;
    int OSTypeID() const { return osTypeID_; }
    void setOSTypeID(int type) { osTypeID_ = type; }
    const std::string& OSVersionString() const { return osVersionString_; }
    void setOSVersionString(const std::string& version) { osVersionString_ = version; }
    void setSupressMessages(bool suppress) { supressMessages_ = suppress; }
    // The keychain store the login reads its password from.
    ServerPasswords& serverPasswords() { return passwords_; }
    const std::shared_ptr<USBConnectivity>& USBConn() const { return usbConn_; }

    // --- USB channel ---------------------------------------------------------------------
    void startUSBConnectivity();
    void stopUSBConnectivity();
    void loginToServerUSB();

    // --- Bluetooth LE link ---------------------------------------------------------------
    void startBluetooth();
    void stopBluetooth();
    void setPreferredConnectionBT(bool primary);
    void setBluetoothConnected(bool connected, bool isPrimaryConnection);
    void connectAndLoginBT();

    // --- Wake-on-LAN ---------------------------------------------------------------------
    void wakeServer() const;

    // --- Callbacks -----------------------------------------------------------------------
    void stream(pf::SocketStream& stream, pf::StreamEvent event) override;

    void USBDidAcceptConnection() override;
    void USBDidConnect() override;
    void USBDidReceiveData(const pf::Data& bytes) override;
    void USBDidReceiveFrame() override;
    void USBDidEndConnection() override;

    void bluetoothConnectivityUpdatedState(bool connected) override;
    void bluetoothFailedToConnect() override;
    void bluetoothUnavailable() override;
    void bluetoothUpdatedSubscribers() override;
    void bluetoothGotMessage(const std::string& record) override;

    void browserDidFindService(const pf::DnsSdService& service, bool moreComing) override;
    void browserDidRemoveService(const pf::DnsSdService& service, bool moreComing) override;
    void browserDidResolveService(const pf::DnsSdResolvedService& resolved) override;
    void browserDidNotResolveService(const pf::DnsSdService& service, const pf::Error& error) override;

private:
    class ReaderSink;
    class UdpForwarder;

    // Delayed calls on the main run loop, cancelled by name before being scheduled again.
    void performAfter(pf::TimeInterval delay, const char* name, void (Client::*method)());
    void cancel(const char* name);

    void reportConnectionStatus(int status);
    void reportBonjourStatus(int status);
    void showConnectionError(const std::string& message, const std::string& title);
    bool localWiFiReachable() const;

    // Timers.
    void connectionBlockTimeout();
    void timeoutUSBConnection();
    void endSearching();
    void openStreamsTimeout();
    void loginTimedOut();
    void checkActiveConnection();
    void resolveTimedOut(const pf::DnsSdService& service);
    void retryBluetooth();

    // Streams.
    void openStreams(pf::SocketStreamPair pair);
    void disconnectFromStream();
    bool streamCountsAsConnected(const pf::SocketStream* stream) const;
    void inputEvent(pf::SocketInputStream& stream, pf::StreamEvent event);
    void outputEvent(pf::SocketOutputStream& stream, pf::StreamEvent event);
    void sendOutputBufferRaw();
    void linkFailed();
    void readAvailableBytes();
    void consumeChunk(std::span<const std::uint8_t> chunk);

    // Login.
    std::vector<std::string> buildLoginRecord();

    // Search.
    void stopBrowsing();
    void stopAllResolves();
    void stopResolve(const pf::DnsSdService& service);

    // UDP side channel.
    void connectToUDPServer();
    void udpDatagramArrived(LoopUdpSocket& socket, const std::string& host, std::uint16_t port);

    // Watchdog.
    void startConnectionWatchdog();
    void stopConnectionWatchdog();

    void startBluetoothWithConnect();
    BluetoothConnectivity* bluetooth() const { return bluetoothConnectivity_.get(); }

    const Environment environment_;
    const std::shared_ptr<ConnectionAlerts> alerts_;
    ServerPasswords passwords_;
    std::weak_ptr<ClientDelegate> delegate_;
    std::weak_ptr<ProtocolHandler> protocolHandler_;
    ClientSettings settings_;

    // Names and addresses.
    std::string serverName_;
    std::string serverIP_;
    std::int32_t serverPort_ = 0;
    std::string connectedHostName_;
    std::string connectedIPAddress_;
    std::optional<pf::SocketAddress> serverAddress_;  // the connected stream's peer
    int osTypeID_ = 0;
    std::string osVersionString_;

    // Attempt state.
    bool isConnecting_ = false;
    bool isReconnecting_ = false;
    bool isConnectingOnIP_ = false;
    bool loggingIn_ = false;
    std::int32_t reconnectCount_ = 0;
    std::int32_t preReconnectCount_ = 0;
    bool searchedForService_ = false;
    bool reconnectOnWIFI_ = false;
    bool supressMessages_ = false;
    std::string connectionWarning_;
    int connectionStatusType_ = 0;

    // Search state.
    std::shared_ptr<ServiceBrowser> netServiceBrowser_;
    std::vector<pf::DnsSdService> services_;
    std::vector<pf::DnsSdService> pendingResolves_;
    std::optional<pf::DnsSdService> currentResolve_;
    std::optional<pf::DnsSdResolvedService> resolvedService_;
    bool foundService_ = false;
    bool tookService_ = false;
    bool performingInitialServerSearch_ = false;
    bool bonjourIsBrowsingOnly_ = false;
    bool hasPeerToPeerConnection_ = false;
    bool serverUsesPeerToPeer_ = false;
    int bonjourStatusType_ = 0;

    // Streams: the pair being opened, and the fields filled by their open events.
    std::shared_ptr<pf::SocketInputStream> pairInput_;
    std::shared_ptr<pf::SocketOutputStream> pairOutput_;
    std::shared_ptr<pf::SocketInputStream> inputStream_;
    std::shared_ptr<pf::SocketOutputStream> outputStream_;
    pf::Data outputData_;
    bool hasSpaceAvailable_ = false;
    RecordReader reader_;
    std::unique_ptr<ReaderSink> readerSink_;

    // Link state.
    bool isConnected_ = false;
    std::shared_ptr<LoopUdpSocket> writeSocketUDP_;
    bool isUDPActive_ = false;
    std::optional<pf::TimeInterval> lastDataReceived_;
    std::shared_ptr<pf::Timer> connectionTimer_;
    std::shared_ptr<USBConnectivity> usbConn_;
    std::shared_ptr<BluetoothConnectivity> bluetoothConnectivity_;
    std::int32_t bluetoothReconnectCount_ = 0;
    bool toldBluetoothUnavailable_ = false;
};

} // namespace trevlin
