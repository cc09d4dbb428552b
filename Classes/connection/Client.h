#pragma once
// The app's one connection manager for one desktop server. It finds the server (the USB
// channel first when asked, else a fixed address, else a DNS-SD search), opens the TCP
// stream pair, logs in, chooses the transport of every outgoing record (USB channel,
// Bluetooth LE link, UDP side channel, TCP), cuts inbound bytes into records for the
// protocol handler, keeps the logged-in state, watches for a silent link, reconnects, and
// reports connection and search status to its delegate. Received files go to "VeskTemp" in
// the app's temporary directory, emptied when the Client is made.
//
// Each link is a transport of its own (TcpStreamLink, UdpSideChannel, UsbChannelLink,
// ClientBluetoothLink); transportFor() picks one per record. Ordinary records made while no link
// exists wait until the next login (the login record is always a link's first record) or a
// primary Bluetooth LE link; realtime records made then are dropped.
//
// Ownership: made by Client::create() and held by shared_ptr (timers and the transports it
// owns only hold it weakly). The delegate and the protocol handler are not owned. The USB
// channel, the Bluetooth LE link, the DNS-SD browser, the UDP socket, the alert presenter,
// the URL opener, the device identity and the Wi-Fi question come in through the
// Environment, so that the real ones and test fakes plug in alike.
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
#include "Classes/connection/ClientBluetoothLink.h"
#include "Classes/connection/ClientDelegate.h"
#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/ConnectionAlerts.h"
#include "Classes/connection/LoopUdpSocket.h"
#include "Classes/connection/ProtocolHandler.h"
#include "Classes/connection/codec/ReceivedFileDirectory.h"
#include "Classes/connection/ReceivedFileStore.h"
#include "Classes/connection/RecordSender.h"
#include "Classes/connection/codec/RecordReader.h"
#include "Classes/connection/ServerPasswords.h"
#include "Classes/connection/ServiceBrowser.h"
#include "Classes/connection/TcpStreamLink.h"
#include "Classes/connection/UdpSideChannel.h"
#include "Classes/connection/USBConnectivity.h"
#include "Classes/connection/UsbChannelLink.h"
#include "Classes/connection/Utils.h"
#include "Classes/connection/WakeOnLan.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Timer.h"
#include "platform/net/SocketStream.h"
#include "platform/values/Data.h"

namespace trevlin {

class Client final : public std::enable_shared_from_this<Client>,
                     public RecordSender,
                     public ReceivedFileStore,
                     public TcpStreamLink::Owner,
                     public USBConnectivityDelegate,
                     public BluetoothConnectivityDelegate,
                     public ServiceBrowserDelegate {
    struct Key {};

public:
    // Reported to the delegate as 0, 1, 2 and 3.
    enum class ConnectionStatus { None = 0, Connected = 1, Connecting = 2, Reconnecting = 3 };
    // Reported to the delegate as 0, 1 and 2.
    enum class BonjourStatus { Done = 0, Searching = 1, Resolving = 2 };

    struct DeviceIdentity {
        std::string identifierForVendor;  // standard UUID text
        std::string name;                 // user-visible device name
        std::string systemVersion;
    };

    // Minutes of typing and settings made with no link; the first of them are kept, as the
    // later ones build on them.
    static constexpr std::size_t kMaxHeldBytes = 4 * 1024 * 1024;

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
        // Left empty: LoopUdpSocket::initWithDelegate.
        UdpSideChannel::SocketFactory makeUdpSocket;
        // Wake-on-LAN destination; the limited broadcast unless a test points it elsewhere.
        std::string wakeHost = "255.255.255.255";
        std::uint16_t wakePort = 60000;
        std::string keychainGroup = ServerPasswords::kAccessGroup;
        // Bounds of the received files, and the seam for the disk's free space.
        ReceivedFileDirectory::Policy receivedFiles;
        // Bytes of ordinary records kept for a link to come (past it, newer ones are dropped),
        // and bytes the TCP stream holds unsent before its server counts as gone.
        std::size_t maxHeldBytes = kMaxHeldBytes;
        std::size_t maxUnsentStreamBytes = TcpStreamLink::kMaxUnsent;
    };

    static constexpr const char* kServiceType = "_mobileremote._tcp";
    static constexpr const char* kServiceDomain = "local";
    static constexpr const char* kTempDirName = "VeskTemp";
    static constexpr const char* kFixedAddressHostName = "CONNECTEDIP";
    static constexpr const char* kPeerToPeerTxtKey = "IncludesPeerToPeer";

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
    // A server that drops each link before saying anything is tried again this much later,
    // after the first time, instead of at once for good.
    static constexpr pf::TimeInterval kSilentDropRetryDelay = 4.5;
    // Servers one search lists (and may resolve at once); later ones are ignored until one
    // leaves, so that a network announcing without end cannot grow them.
    static constexpr std::size_t kMaxServices = 100;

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
    // Fixed address: stores it (also as the server the login's password belongs to) and
    // logs out.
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
    // Ends the search under way for good: nothing is browsed or resolved, no time-out is left
    // to report a failure or take a service found, and no try after dropped links nor wait for
    // a cable is left to start one. The next connect searches anew.
    void abandonSearch();
    void resolveService(const pf::DnsSdService& service, pf::TimeInterval timeout);
    const std::vector<pf::DnsSdService>& getServices() const { return services_; }
    BonjourStatus bonjourStatus() const { return bonjourStatus_; }
    int bonjourStatusType() const { return static_cast<int>(bonjourStatus_); }

    // --- Sending -------------------------------------------------------------------------
    void sendCommandString(const std::vector<std::string>& fields);
    enum class Transport { USBChannel, BluetoothLE, UDPSideChannel, TCPStream };
    enum class RecordKind { Ordinary, Realtime };
    // The link that carries a record of this kind now; the first match wins.
    Transport transportFor(RecordKind kind) const;

    // Ordinary records: USB channel, else the primary Bluetooth LE link, else TCP.
    void sendData(const std::string& record) override;
    // Realtime records: USB channel, else Bluetooth LE while logged in, else UDP once the
    // server answered there, else as ordinary records (also when UDP refuses one).
    void sendRealtimeData(const std::string& record) override;
    void sendDataDetailed(const std::string& record);
    // The TCP stream when it is open, else held for the next login; once records are held,
    // later ones queue behind them. Records the stream had not sent when it closed are held
    // too, and go only to a login to the same server.
    void sendDataStream(const std::string& record);
    void sendOutputBuffer();
    // Over UDP only when it is on and active; false when not sent.
    bool sendUDPData(const std::string& record);
    // False without the server's address or a socket, or when the socket refused it.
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
    // A whole file a record carried, kept under the bounds of file blocks; false when not kept.
    bool storeReceivedFile(const std::string& name, std::span<const std::uint8_t> bytes);
    void initTempFileDir() const;
    void clearTempFiles();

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
    ConnectionStatus connectionStatus() const { return connectionStatus_; }
    int connectionStatusType() const { return static_cast<int>(connectionStatus_); }
    bool isUDPActive() const { return udp_->isActive(); }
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
    // The server addressed over the network: the fixed address and port, or the resolved
    // service; nothing before the first of them.
    const std::optional<PasswordServer>& passwordServer() const { return passwordServer_; }
    // The server the last login record went to, as its password's key: the USB cable's or
    // the Bluetooth LE link's own, or the addressed server for the TCP stream.
    const std::optional<PasswordServer>& loginServer() const { return loginServer_; }
    // A refusal answers the login of the link it came on. One handed in from elsewhere (the
    // Bluetooth LE link's messages) is taken for a link still awaiting its answer; when both
    // could be, and are for different servers, the refused one is not known.
    bool refusedLoginIsKnown() const { return refusedLogin() != Refused::Unknown; }
    // The server the refused login went to, as its password's key; nothing when not known.
    std::optional<PasswordServer> refusedLoginServer() const;
    // The refused login's password, if it carried one, is removed, as the server's and as the
    // last login's the widget reads, and no other (nor one stored for that server since);
    // nothing when the refused login is not known.
    void forgetRefusedPassword();
    // A login refused: the link it came on holds no login, and unless another link's accepted
    // login goes on beside it, the Client logs out.
    void endRefusedLogin();
    // A refusal that gives no reason is a failed connect all the same: the user is told so.
    void showConnectionRefused();
    const std::shared_ptr<USBConnectivity>& USBConn() const { return usb_.connectivity(); }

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
    // Sends to the destination this Client wakes servers at.
    WakeOnLan wakeOnLan() const { return WakeOnLan(environment_.wakeHost, environment_.wakePort); }
    // Whether the local Wi-Fi network is there now (the environment's answer).
    bool localWiFiReachable() const;

    // --- Callbacks -----------------------------------------------------------------------
    void tcpStreamDidStir() override;
    void tcpStreamInputDidOpen() override;
    void tcpStreamOutputDidOpen() override;
    void tcpStreamDidRead(std::span<const std::uint8_t> bytes) override;
    void tcpStreamInputDidFail(const std::optional<pf::Error>& error) override;
    void tcpStreamInputDidEnd() override;
    void tcpStreamOutputDidFail(const std::optional<pf::Error>& error) override;
    void tcpStreamWriteDidFail() override;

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
    // Hands one link's reader's records to the Client and writes its file blocks, piece by
    // piece, into the Client's store of received files.
    class ReaderSink final : public RecordReader::Sink {
    public:
        ReaderSink(Client& client, RecordReader& reader) : client_(client), reader_(reader) {}
        RecordReader& reader() { return reader_; }
        void onRecord(std::string_view bytes) override;
        void beginFile(std::string_view name) override;
        void appendFile(std::span<const std::uint8_t> bytes) override;
        void endFile() override;
        void abandonFile() override;

    private:
        // A file past its size cap ends the link once the reader's pass is over.
        void received(ReceivedFileDirectory::Outcome outcome);
        bool receivesFile() const { return client_.fileFrom_ == this; }

        Client& client_;
        RecordReader& reader_;
    };

    // Ends the link whose peer broke the bounds (a record or file past its cap), the one
    // `sink` reads: the USB channel, or the stream pair. Another link's login goes on.
    void dropLink(const ReaderSink& sink);

    // Names of the delayed calls, each cancelled by name before it is scheduled again.
    static constexpr const char* kCallConnectionBlockTimeout = "connectionBlockTimeout";
    static constexpr const char* kCallTimeoutUSBConnection = "timeoutUSBConnection";
    static constexpr const char* kCallEndSearching = "endSearching";
    static constexpr const char* kCallOpenStreamsTimeout = "openStreamsTimeout";
    static constexpr const char* kCallLoginTimedOut = "loginTimedOut";
    static constexpr const char* kCallCableLoginTimedOut = "cableLoginTimedOut";
    static constexpr const char* kCallResolveTimedOut = "resolveTimedOut";
    static constexpr const char* kCallRetryBluetooth = "retryBluetooth";
    static constexpr const char* kCallLinkFailed = "linkFailed";
    static constexpr const char* kCallResumeSearch = "resumeSearch";
    static constexpr const char* kCallReconnectAfterDrop = "reconnectToServer";

    // Delayed calls on the main run loop, cancelled by name before being scheduled again.
    void performAfter(pf::TimeInterval delay, const char* name, void (Client::*method)());
    void cancel(const char* name);

    void reportConnectionStatus(ConnectionStatus status);
    void reportBonjourStatus(BonjourStatus status);
    void showConnectionError(const std::string& message, const std::string& title);

    // Timers.
    void connectionBlockTimeout();
    void timeoutUSBConnection();
    void endSearching();
    void openStreamsTimeout();
    void loginTimedOut();
    // The cable's server never answered its login: it lets the one USB place go.
    void cableLoginTimedOut();
    // The cable a connect waited for came to no login: the connect goes on over the network,
    // as with no cable, unless another link took its place meanwhile.
    void connectPastCable();
    void checkActiveConnection();
    void resolveTimedOut(const pf::DnsSdService& service);
    void retryBluetooth();
    void resumeSearch();

    // Streams.
    void openStreams(pf::SocketStreamPair pair);
    void disconnectFromStream();
    void linkFailed();
    // The stream ended (or failed): find the server again, at once unless it dropped the
    // links before it again without a word.
    void reconnectAfterDrop();
    void consumeChunk(ReaderSink& sink, std::span<const std::uint8_t> chunk);
    // A file block stated longer than its bytes up to its first end marker ends there once the
    // link has been quiet for a second: this timer is armed while a reader waits for that.
    void armQuietFileBlockTimer();
    void quietFileBlockTimerFired(pf::Timer& timer);

    // Login.
    // A link's last login: where it went, what password it carried, and whether the link has
    // answered since.
    struct LinkLogin {
        std::optional<PasswordServer> server;
        std::optional<std::string> password;
        bool answered = false;
        bool accepted = false;  // the server took it: the link holds a login until the logout
    };
    // The link whose bytes the reader is handling now: a login reply accepts that link's login.
    enum class Reading { None, Cable, Stream };
    enum class Refused { None, Cable, Stream, Unknown };
    Refused refusedLogin() const;
    // The login record with the password stored for `server`, which is remembered as the
    // login's server and as `link`'s last login.
    std::vector<std::string> buildLoginRecord(const std::optional<PasswordServer>& server,
                                              std::optional<LinkLogin>& link);
    // The first record on its link: never held, never behind held records.
    void sendLoginRecord(const std::string& record);
    void sendHeldRecords();
    // Keeps an ordinary record for the next link, unless that passes maxHeldBytes.
    void holdRecord(const std::string& record);
    std::vector<std::string> takeHeldRecords();
    // Held records written for another server than `server` are dropped; false then.
    bool keepHeldRecordsFor(const std::optional<PasswordServer>& server);
    // Logged in: the login's own records (sent while handling its reply) go first, then what
    // was held before the link, less any record the login sent anyway.
    void holdBackUntilLoginRecords();
    // Logged in over the cable, or over no stream: the cable's end is then the end of the login.
    // A stream whose own login was accepted holds it on after the cable.
    bool cableHoldsLogin() const;
    void consumeChunkFrom(Reading link, std::span<const std::uint8_t> chunk);
    // A stream beside the cable's login ends alone, the cable carrying the records on; false
    // when the cable holds no login.
    bool endStreamBesideCable();
    void sendHeldAfterLoginRecords();
    // Over the ordinary link, or dropped when there is none: stale pointer input is wrong input.
    void sendRealtimeOverOrdinaryLink(const std::string& record);

    // Search.
    void stopBrowsing();
    void stopAllResolves();
    void stopResolve(const pf::DnsSdService& service);

    // UDP side channel.
    void connectToUDPServer();

    // Watchdog.
    void startConnectionWatchdog();
    void stopConnectionWatchdog();

    void startBluetoothWithConnect();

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
    std::optional<PasswordServer> passwordServer_;
    std::optional<PasswordServer> loginServer_;
    std::optional<LinkLogin> cableLogin_;
    std::optional<LinkLogin> streamLogin_;  // the stream's, or the Bluetooth LE link's
    std::string connectedIPAddress_;
    std::optional<pf::SocketAddress> serverAddress_;  // the peer of the last stream that opened
    int osTypeID_ = 0;
    std::string osVersionString_;

    // Attempt state.
    bool isConnecting_ = false;
    bool isReconnecting_ = false;
    bool isConnectingOnIP_ = false;
    bool loggingIn_ = false;
    // The cable's login awaits its answer: a link's wait holds back only its own login.
    bool cableLoggingIn_ = false;
    // A connect with the cable included waits on it: for a server to take the cable, then for
    // that server's answer.
    bool connectAwaitsCable_ = false;
    Reading reading_ = Reading::None;
    std::int32_t reconnectCount_ = 0;
    std::int32_t preReconnectCount_ = 0;
    bool searchedForService_ = false;
    bool reconnectOnWIFI_ = false;
    bool supressMessages_ = false;
    std::string connectionWarning_;
    ConnectionStatus connectionStatus_ = ConnectionStatus::None;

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
    // A resolving search has neither connected nor given up; the settings' list may have cut it.
    bool searchUnfinished_ = false;
    bool hasPeerToPeerConnection_ = false;
    bool serverUsesPeerToPeer_ = false;
    BonjourStatus bonjourStatus_ = BonjourStatus::Done;

    // Transports, one per link.
    std::shared_ptr<TcpStreamLink> tcp_;  // made by create(), which can hand it the Client
    const std::shared_ptr<UdpSideChannel> udp_;
    UsbChannelLink usb_;
    ClientBluetoothLink bluetooth_;
    // One per link, as both may deliver at once (the stream until the cable's login is taken,
    // or both logged in): a half record stays with the link it came on.
    RecordReader reader_;       // the TCP stream's
    RecordReader cableReader_;  // the USB channel's
    std::vector<std::string> heldRecords_;  // ordinary records made while no link existed
    std::size_t heldBytes_ = 0;             // theirs, each with its end byte
    bool droppingHeld_ = false;             // past the bound: said once until they go out
    std::optional<PasswordServer> heldFor_;       // the server they were written for; none: any
    std::optional<PasswordServer> streamServer_;  // the server the TCP stream's login went to
    std::vector<std::string> heldAtLogin_;  // those, while the login's own records go out
    std::vector<std::string> sentAtLogin_;  // the login's own records
    ReaderSink readerSink_{*this, reader_};
    ReaderSink cableReaderSink_{*this, cableReader_};
    ReceivedFileDirectory receivedFiles_;
    // The sink whose file the store is receiving: it takes one file at a time, and the other
    // link's pieces must not land in it.
    const ReaderSink* fileFrom_ = nullptr;
    bool fileOverCap_ = false;  // set by the reader's sink, acted on after its pass
    bool streamHeard_ = false;     // the current stream pair read something
    int silentDrops_ = 0;          // stream pairs ended in a row without a word
    std::shared_ptr<pf::Timer> quietFileBlockTimer_;

    // Link state.
    bool isConnected_ = false;
    std::optional<pf::TimeInterval> lastDataReceived_;
    // The cable's own: a stream beside it that still talks says nothing of the cable.
    std::optional<pf::TimeInterval> lastCableDataReceived_;
    std::shared_ptr<pf::Timer> connectionTimer_;
    std::int32_t bluetoothReconnectCount_ = 0;
    bool toldBluetoothUnavailable_ = false;
};

} // namespace trevlin
