// The Client's life and link state: making it, starting a connection, logging in, the
// logged-in state and its reports, reconnecting, the peer-to-peer warning and the watchdog.
#include "Classes/connection/Client.h"
#include "platform/storage/Directories.h"

#include "Classes/connection/Reachability.h"
#include "Classes/connection/ViewAlertPresenter.h"
#include "Classes/connection/WakeOnLan.h"
#include "Classes/connection/codec/CommandWords.h"
#include "platform/device/Device.h"
#include "platform/device/UrlOpener.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace trevlin {

namespace {

using pf::LogLevel;

Client::Environment withDefaults(Client::Environment environment) {
    if (!environment.deviceIdentity) {
        environment.deviceIdentity = [] {
            const auto& device = pf::Device::current();
            return Client::DeviceIdentity{device.identifierForVendor().string(), device.name(), device.systemVersion()};
        };
    }
    if (!environment.alertPresenter) environment.alertPresenter = std::make_shared<ViewAlertPresenter>();
    if (!environment.openURL) {
        environment.openURL = [](const std::string& url) { pf::UrlOpener::shared().openURL(url); };
    }
    if (!environment.localWiFiReachable) {
        environment.localWiFiReachable = [] {
            return Reachability::reachabilityForLocalWiFi()->currentReachabilityStatus() != NotReachable;
        };
    }
    return environment;
}

} // namespace

std::shared_ptr<Client> Client::create(Environment environment) {
    auto client = std::make_shared<Client>(Key{}, std::move(environment));
    client->tcp_ = TcpStreamLink::create(client, client->environment_.maxUnsentStreamBytes);
    client->clearTempFiles();
    client->initTempFileDir();
    client->loadSettings();
    return client;
}

Client::Client(Key, Environment environment)
    : environment_(withDefaults(std::move(environment))),
      alerts_(std::make_shared<ConnectionAlerts>(environment_.alertPresenter, environment_.openURL)),
      passwords_(environment_.keychainGroup),
      udp_(UdpSideChannel::create(environment_.makeUdpSocket)),
      usb_(environment_.makeUSBConnectivity),
      bluetooth_(environment_.makeBluetoothConnectivity),
      receivedFiles_(pf::Directories::temporaryDirectory() + "/" + kTempDirName, environment_.receivedFiles) {}

Client::~Client() {
    pf::RunLoop::main().cancelPerforms(this);
    if (connectionTimer_) connectionTimer_->invalidate();
    if (quietFileBlockTimer_) quietFileBlockTimer_->invalidate();
    if (tcp_) tcp_->close();  // unsent records go with the Client
    udp_->close();
}

// --- Delayed calls and reports ---------------------------------------------------------------

void Client::performAfter(pf::TimeInterval delay, const char* name, void (Client::*method)()) {
    cancel(name);
    std::weak_ptr<Client> weak = weak_from_this();
    pf::RunLoop::main().performAfter(delay, weak, name, [weak, method] {
        if (auto self = weak.lock()) ((*self).*method)();
    });
}

void Client::cancel(const char* name) { pf::RunLoop::main().cancelPerforms(this, name); }

void Client::reportConnectionStatus(ConnectionStatus status) {
    if (status == connectionStatus_) return;
    connectionStatus_ = status;
    if (auto delegate = delegate_.lock()) delegate->connectionDidUpdateStatus(static_cast<int>(status));
}

void Client::reportBonjourStatus(BonjourStatus status) {
    if (status == bonjourStatus_) return;
    bonjourStatus_ = status;
    if (auto delegate = delegate_.lock()) delegate->bonjourDidUpdateStatus(static_cast<int>(status));
}

void Client::showConnectionRefused() { showConnectionError(kMsgConnectionRefused, kTitleConnectionRefused); }

void Client::showConnectionError(const std::string& message, const std::string& title) {
    alerts_->showConnectionError(message, title);
}

bool Client::localWiFiReachable() const { return environment_.localWiFiReachable(); }

// --- Starting a connection -------------------------------------------------------------------

void Client::loadSettings() {
    settings_ = ClientSettings::load();
    serverName_ = settings_.computerName;
    serverIP_.clear();
    serverPort_ = 0;
    // The cable's stays: a search for a Wi-Fi server says nothing of a cable logged in.
    lastDataReceived_.reset();
}

void Client::connectToServer() {
    if (isConnecting_) return;
    isConnecting_ = true;
    cancel(kCallReconnectAfterDrop);
    silentDrops_ = 0;
    loadSettings();
    if (settings_.includesUSB) {
        connectAwaitsCable_ = true;
        startUSBConnectivity();
        performAfter(kUSBTimeout, kCallTimeoutUSBConnection, &Client::timeoutUSBConnection);
    } else {
        connectToServer2();
    }
    performAfter(kConnectionBlockTimeout, kCallConnectionBlockTimeout, &Client::connectionBlockTimeout);
}

void Client::connectionBlockTimeout() { isConnecting_ = false; }

void Client::clearConnectionBlock() {
    cancel(kCallConnectionBlockTimeout);
    connectionBlockTimeout();
}

void Client::timeoutUSBConnection() {
    pf::logf(LogLevel::Info, "USB TIMED OUT");
    if (usb_.hasConnection()) {
        // A cable still awaiting its login's answer holds the connect until that answer, or
        // until its login's time is up.
        if (usb_.isLoggedIn()) connectAwaitsCable_ = false;
        return;
    }
    connectAwaitsCable_ = false;
    connectToServer2();
}

void Client::connectToServer2() {
    if (settings_.autoWakeServer) wakeServer();
    loggingIn_ = false;
    isReconnecting_ = false;
    reconnectCount_ = 0;
    preReconnectCount_ = 0;
    searchedForService_ = false;
    connectionWarning_.clear();
    connectToServerRaw();
}

void Client::connectToServerRaw() {
    loadSettings();
    // No TCP link while the Bluetooth LE link is the primary one.
    if (settings_.connectWithBluetooth) return;
    isConnectingOnIP_ = false;
    if (settings_.hasFixedAddress()) {
        const std::string address = settings_.useIP;
        const std::int32_t port = settings_.usePortNumber;
        setIP(address, port, kFixedAddressHostName);
        connectToAddress(address, port);
        return;
    }
    startBonjourSearch();
}

void Client::setIP(const std::string& address, std::int32_t port, const std::string& name) {
    serverIP_ = address;
    serverPort_ = port;
    connectedHostName_ = name;
    passwordServer_ = PasswordServer::address(address, port);
    // The cable's login is no address's: only a stream to the address left ends.
    if (usb_.isLoggedIn()) {
        if (streamLogin_ && streamLogin_->accepted) disconnectFromStream();
        return;
    }
    setConnected(false);
}

void Client::connectToAddress(const std::string& address, std::int32_t port) {
    isConnectingOnIP_ = true;
    // What the last found server's record said is not this address's.
    hasPeerToPeerConnection_ = false;
    serverUsesPeerToPeer_ = false;
    reportConnectionStatus(ConnectionStatus::Connecting);
    disconnectFromStream();
    if (port <= 0 || port > 0xFFFF) {
        pf::logf(LogLevel::Warning, "Fixed port %d is out of range", port);
        reportConnectionStatus(ConnectionStatus::None);
        showConnectionError(kMsgCheckIPAndPort, kTitleUnableToConnect);
        return;
    }
    openStreams(pf::SocketStreamPair::toHost(address, static_cast<std::uint16_t>(port)));
}

void Client::connectToService(const pf::DnsSdResolvedService& resolved) {
    loggingIn_ = false;
    // A server picked from the list may follow a fixed address: its link's end is no address's fault.
    isConnectingOnIP_ = false;
    // Logged out of the server left, as on a fixed address: otherwise its UDP link and the
    // handler's session would carry on into the next login. The cable's login is not this one.
    if (isConnected_ && !usb_.isLoggedIn()) setConnected(false);
    disconnectFromStream();
    openStreams(pf::SocketStreamPair::toService(resolved));
    if (!resolved.addresses.empty()) connectedIPAddress_ = resolved.addresses.front().host();
}

std::vector<std::string> Client::buildLoginRecord(const std::optional<PasswordServer>& server,
                                                  std::optional<LinkLogin>& link) {
    // Only the password stored for this very server goes out.
    const auto password = server ? passwords_.passwordFor(*server) : std::nullopt;
    loginServer_ = server;
    link = LinkLogin{server, password};
    const DeviceIdentity device = environment_.deviceIdentity();
    // The widget logs in with what the app used last; its store is the shared keychain group.
    if (password && Utils::isVersion(device.systemVersion, "8.0.0")) passwords_.setLastConnected(*password, *server);
    return {std::string(CommandWords::kConnect), password.value_or(""), device.identifierForVendor, device.name, "2",
            "2"};
}

void Client::loginToServer() {
    if (loggingIn_) return;
    loggingIn_ = true;
    const bool overBluetooth = transportFor(RecordKind::Ordinary) == Transport::BluetoothLE;
    const auto server = overBluetooth ? std::optional(PasswordServer::bluetoothLink()) : passwordServer_;
    sendLoginRecord(Utils::getCommandString(buildLoginRecord(server, streamLogin_)));
    // The cable's login has a deadline of its own: each link's unanswered login ends in its time.
    performAfter(kLoginTimeout, kCallLoginTimedOut, &Client::loginTimedOut);
}

Client::Refused Client::refusedLogin() const {
    // The refusal came on the link being read: it answers that link's login.
    if (reading_ == Reading::Cable) return cableLogin_ ? Refused::Cable : Refused::None;
    if (reading_ == Reading::Stream) return streamLogin_ ? Refused::Stream : Refused::None;
    if (!cableLogin_) return streamLogin_ ? Refused::Stream : Refused::None;
    if (!streamLogin_) return Refused::Cable;
    if (cableLogin_->answered != streamLogin_->answered) return cableLogin_->answered ? Refused::Stream : Refused::Cable;
    if (cableLogin_->server == streamLogin_->server) return Refused::Cable;
    // Taken for the wrong link, one computer's password would be dropped or stored as another's.
    return Refused::Unknown;
}

std::optional<PasswordServer> Client::refusedLoginServer() const {
    switch (refusedLogin()) {
        case Refused::Cable: return cableLogin_->server;
        case Refused::Stream: return streamLogin_->server;
        case Refused::None:
        case Refused::Unknown: break;
    }
    return std::nullopt;
}

void Client::forgetRefusedPassword() {
    const Refused refused = refusedLogin();
    if (refused == Refused::None || refused == Refused::Unknown) return;
    LinkLogin& login = refused == Refused::Cable ? *cableLogin_ : *streamLogin_;
    if (!login.server || !login.password) return;
    if (passwords_.passwordFor(*login.server) == login.password) passwords_.removePasswordFor(*login.server);
    // The widget logs in with the last login's password when its server has none of its own.
    if (passwords_.lastConnectedPasswordFor(*login.server) == login.password) passwords_.removeLastConnected();
    login.password.reset();
}

void Client::endRefusedLogin() {
    if (reading_ == Reading::Stream && endStreamBesideCable()) return;
    // The cable has already stopped taking records; the stream's login carries on, or still
    // awaits its own answer when no login was accepted.
    if (reading_ == Reading::Cable && streamLogin_ && hasStreamingConnection() &&
        (streamLogin_->accepted || (!streamLogin_->answered && !isConnected_))) {
        cableLoggingIn_ = false;
        return;
    }
    setConnected(false);
    disconnectFromServer();
}

void Client::loginTimedOut() {
    pf::logf(LogLevel::Info, "loginTimedOut");
    // Only a login begun after another link's is left to time out: that link stays logged in,
    // and the status is its login's again.
    reportConnectionStatus(isConnected_ ? ConnectionStatus::Connected : ConnectionStatus::None);
}

// --- Link state ------------------------------------------------------------------------------

void Client::setConnected(bool connected) {
    pf::logf(LogLevel::Info, "setConnected %d %d", connected ? 1 : 0, isConnected_ ? 1 : 0);
    loggingIn_ = false;
    // The stream's login taken leaves the cable's in flight: a second one would go out.
    if (!connected || reading_ != Reading::Stream) cableLoggingIn_ = false;
    cancel(kCallLoginTimedOut);
    if (connected) {
        alerts_->dismissConnectionError();
        if (reading_ == Reading::Cable && cableLogin_) cableLogin_->accepted = true;
        if (reading_ == Reading::Stream && streamLogin_) streamLogin_->accepted = true;
    } else {
        // A logout ends every link's login: a link logs in anew to hold one again.
        if (cableLogin_) cableLogin_->accepted = false;
        if (streamLogin_) streamLogin_->accepted = false;
    }
    if (connected) holdBackUntilLoginRecords();
    if (connected != isConnected_) {
        isConnected_ = connected;
        if (connected) {
            isConnecting_ = false;
            cancel(kCallConnectionBlockTimeout);
            isReconnecting_ = false;
            reconnectCount_ = 0;
            preReconnectCount_ = 0;
            searchUnfinished_ = false;
            stopSearchingresolving();
            // A new link has not been heard on UDP yet.
            udp_->clearActive();
            if (!hasPeerToPeerConnection_) connectToUDPServer();
            if (!settings_.connectWithBluetooth) {
                auto defaults = pf::UserDefaults::standardUserDefaults();
                defaults.setBool(false, ClientSettings::kBluetoothIsPrimaryConnection);
            }
            if (osTypeID_ == 0) checkPeerToPeer(serverUsesPeerToPeer_);
            startConnectionWatchdog();
        } else {
            stopConnectionWatchdog();
        }
        if (auto handler = protocolHandler_.lock()) handler->setConnected(connected);
    } else if (connected && reading_ == Reading::Stream && !hasPeerToPeerConnection_) {
        // A stream's login beside the cable's: its server takes the pointer input once the
        // cable ends, over UDP as after any login.
        udp_->clearActive();
        connectToUDPServer();
    }
    reportConnectionStatus(isConnected_ ? ConnectionStatus::Connected : ConnectionStatus::None);
}

void Client::updateSettings() {
    settings_.useUDP = ClientSettings::load().useUDP;
    udp_->clearActive();
    if (settings_.useUDP) pingUDP();
}

void Client::reconnectToServer() {
    if (ClientSettings::load().includesUSB) {
        connectAwaitsCable_ = true;
        startUSBConnectivity();
        performAfter(kUSBReconnectTimeout, kCallTimeoutUSBConnection, &Client::timeoutUSBConnection);
        return;
    }
    reconnectToServer2();
}

void Client::reconnectToServer2() {
    isConnecting_ = false;
    isReconnecting_ = true;
    searchedForService_ = false;
    loggingIn_ = false;
    const bool bluetoothPrimary = bluetooth_.isConnectedAndPrimary();
    if (!hasStreamingConnection() && !bluetoothPrimary) {
        connectToServerRaw();
    } else {
        // The link is still there: have the server send its state again.
        sendData(std::string(CommandWords::kRefresh));
    }
}

void Client::checkPeerToPeer(bool serverUsesPeerToPeer) {
    if (usb_.isLoggedIn()) return;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    const bool appUsesPeerToPeer = defaults.boolForKey(ClientSettings::kIncludesPeerToPeer);
    std::string warning;
    if (serverUsesPeerToPeer && !appUsesPeerToPeer) {
        warning = kMsgServerPeerToPeerOnly;
    } else if (appUsesPeerToPeer && !serverUsesPeerToPeer) {
        warning = kMsgAppPeerToPeerOnly;
    } else {
        defaults.removeObjectForKey(ClientSettings::kPeerToPeerWarningMessage);
        defaults.synchronize();
        return;
    }
    connectionWarning_ = warning;
    const std::string combination = pf::formatC("%d%d", appUsesPeerToPeer ? 1 : 0, serverUsesPeerToPeer ? 1 : 0);
    if (defaults.stringForKey(ClientSettings::kPeerToPeerWarningMessage) == combination) return;
    defaults.setObject(combination, ClientSettings::kPeerToPeerWarningMessage);
    defaults.synchronize();
    alerts_->showMessage(warning, kTitleWarning);
}

// --- Status questions ------------------------------------------------------------------------

bool Client::isConnectedAnyWIFI() const { return hasStreamingConnection() && isConnected_; }
bool Client::isConnectedWIFI() const { return isConnectedAnyWIFI() && !hasPeerToPeerConnection_; }
bool Client::isConnectedWIFIDirect() const { return isConnectedAnyWIFI() && hasPeerToPeerConnection_; }
bool Client::hasStreamingConnection() const { return tcp_->countsAsConnected(); }
bool Client::bluetoothHasSubscribers() const { return bluetooth_.hasSubscriber(); }
bool Client::isConnectedBluetooth() const { return bluetoothHasSubscribers() && isConnected_; }
bool Client::isPrimaryBluetooth() const { return bluetoothHasSubscribers() && settings_.connectWithBluetooth; }
bool Client::isConnectedAndLoggedInBluetooth() const { return isConnectedBluetooth() && isPrimaryBluetooth(); }

std::string Client::getBluetoothSubscriberName() const { return bluetooth_.serverName(); }

std::optional<std::string> Client::getConnectedServerName() const {
    if (!isConnectedAnyWIFI()) return std::nullopt;
    return serverName_;
}

// --- Watchdog --------------------------------------------------------------------------------

void Client::startConnectionWatchdog() {
    pf::logf(LogLevel::Debug, "startConnectionWatchdog");
    lastDataReceived_.reset();
    lastCableDataReceived_.reset();
    if (connectionTimer_) connectionTimer_->invalidate();
    std::weak_ptr<Client> weak = weak_from_this();
    connectionTimer_ = pf::Timer::scheduled(
        kWatchdogInterval, true,
        [weak](pf::Timer& timer) {
            if (auto self = weak.lock()) {
                self->checkActiveConnection();
            } else {
                timer.invalidate();
            }
        },
        {}, pf::RunLoop::main());
}

void Client::stopConnectionWatchdog() {
    if (!connectionTimer_) return;
    pf::logf(LogLevel::Debug, "stopConnectionWatchdog");
    connectionTimer_->invalidate();
    connectionTimer_.reset();
}

void Client::checkActiveConnection() {
    // Each link is judged on its own bytes. Whenever the silence limit was passed the stamp
    // goes, so the next silence is measured from the next data.
    const auto silentSince = [](std::optional<pf::TimeInterval>& stamp) -> std::optional<pf::TimeInterval> {
        if (!stamp || pf::Clock::uptime() - *stamp <= kSilenceLimit) return std::nullopt;
        return std::exchange(stamp, std::nullopt);
    };
    const auto stream = silentSince(lastDataReceived_);
    const auto cable = silentSince(lastCableDataReceived_);
    // A server on an ordinary Wi-Fi link speaks only when spoken to: its silence after the
    // user's last move is no death. Peer-to-peer and USB servers keep their links busy.
    const bool peerToPeer = stream && hasPeerToPeerConnection_ && hasStreamingConnection();
    // A cable still waiting for its login is not the link that went quiet.
    const bool usb = cable && usb_.isLoggedIn();
    if (peerToPeer) {
        pf::logf(LogLevel::Warning, "**** Connection DIED ******* @ %.3f", *stream);
        disconnectFromServer();
        reconnectToServer();
    }
    if (usb) {
        pf::logf(LogLevel::Warning, "**** Connection DIED ******* @ %.3f (USB)", *cable);
        // Only the cable's login ends with it: a stream's own login goes on.
        stopUSBConnectivity();
    }
}

// --- Wake-on-LAN -----------------------------------------------------------------------------

void Client::wakeServer() const {
    const auto history = pf::UserDefaults::standardUserDefaults().objectForKey(ClientSettings::kServerHistory);
    WakeOnLan(environment_.wakeHost, environment_.wakePort).wakeServer(history, serverName_);
}

} // namespace trevlin
