#include "Classes/connection/Client.h"

#include <algorithm>
#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "Classes/connection/Reachability.h"
#include "Classes/connection/ViewAlertPresenter.h"
#include "Classes/connection/WakeOnLan.h"
#include "platform/device/Device.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"
#include "platform/device/UrlOpener.h"
#include "platform/dnssd/TxtRecord.h"
#include "platform/storage/UserDefaults.h"

namespace trevlin {

namespace {

using pf::LogLevel;

constexpr const char* kCallConnectionBlockTimeout = "connectionBlockTimeout";
constexpr const char* kCallTimeoutUSBConnection = "timeoutUSBConnection";
constexpr const char* kCallEndSearching = "endSearching";
constexpr const char* kCallOpenStreamsTimeout = "openStreamsTimeout";
constexpr const char* kCallLoginTimedOut = "loginTimedOut";
constexpr const char* kCallResolveTimedOut = "resolveTimedOut";
constexpr const char* kCallRetryBluetooth = "retryBluetooth";
constexpr const char* kCallLinkFailed = "linkFailed";

constexpr pf::TimeInterval kUDPSendTimeout = 5.0;
constexpr pf::TimeInterval kNoTimeout = -1;

constexpr const char* kNetServicesErrorDomain = "NSNetServicesErrorDomain";
constexpr std::int64_t kDnsSdTimeout = -65568;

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

// Hands the reader's records and file blocks to the Client.
class Client::ReaderSink final : public RecordReader::Sink {
public:
    explicit ReaderSink(Client& client) : client_(client) {}

    void onRecord(std::string_view bytes) override { client_.preProcessCommand(bytes); }

    void onFileBlock(std::string_view name, std::span<const std::uint8_t> bytes) override {
        const auto path = client_.getPathForLocalfile(std::string(name));
        if (!path) return;
        pf::Error error;
        if (!pf::FileUtil::writeAtomically(*path, pf::Data(bytes.begin(), bytes.end()), 0600, &error)) {
            pf::logf(LogLevel::Warning, "Received file not stored: %s", error.localizedDescription().c_str());
        }
    }

private:
    Client& client_;
};

// The UDP socket keeps its delegate alive; this one lets the Client go.
class Client::UdpForwarder final : public LoopUdpSocketDelegate {
public:
    explicit UdpForwarder(std::weak_ptr<Client> client) : client_(std::move(client)) {}

    bool onUdpSocketDidReceiveDataWithTagFromHostPort(LoopUdpSocket& socket, const pf::Data&, std::int32_t,
                                                      const std::string& host, std::uint16_t port) override {
        if (auto client = client_.lock()) client->udpDatagramArrived(socket, host, port);
        return true;
    }
    void onUdpSocketDidNotSendDataWithTagDueToError(LoopUdpSocket&, std::int32_t, const pf::Error& error) override {
        pf::logf(LogLevel::Debug, "UDP send failed: %s", error.localizedDescription().c_str());
    }
    void onUdpSocketDidNotReceiveDataWithTagDueToError(LoopUdpSocket&, std::int32_t, const pf::Error& error) override {
        // Realtime records keep going over TCP until the next login makes a new socket.
        pf::logf(LogLevel::Warning, "UDP receive failed: %s", error.localizedDescription().c_str());
    }

private:
    const std::weak_ptr<Client> client_;
};

std::shared_ptr<Client> Client::create(Environment environment) {
    auto client = std::make_shared<Client>(Key{}, std::move(environment));
    client->clearTempFiles();
    client->initTempFileDir();
    client->loadSettings();
    return client;
}

Client::Client(Key, Environment environment)
    : environment_(withDefaults(std::move(environment))),
      alerts_(std::make_shared<ConnectionAlerts>(environment_.alertPresenter, environment_.openURL)),
      passwords_(environment_.keychainGroup),
      readerSink_(std::make_unique<ReaderSink>(*this)) {}

Client::~Client() {
    pf::RunLoop::main().cancelPerforms(this);
    if (connectionTimer_) connectionTimer_->invalidate();
    disconnectFromStream();
    if (writeSocketUDP_) writeSocketUDP_->close();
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

void Client::reportConnectionStatus(int status) {
    if (status == connectionStatusType_) return;
    connectionStatusType_ = status;
    if (auto delegate = delegate_.lock()) delegate->connectionDidUpdateStatus(status);
}

void Client::reportBonjourStatus(int status) {
    if (status == bonjourStatusType_) return;
    bonjourStatusType_ = status;
    if (auto delegate = delegate_.lock()) delegate->bonjourDidUpdateStatus(status);
}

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
    lastDataReceived_.reset();
}

void Client::connectToServer() {
    if (isConnecting_) return;
    isConnecting_ = true;
    loadSettings();
    if (settings_.includesUSB) {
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
    if (!usbConn_ || !usbConn_->hasConnection()) connectToServer2();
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
    setConnected(false);
}

void Client::connectToAddress(const std::string& address, std::int32_t port) {
    isConnectingOnIP_ = true;
    reportConnectionStatus(2);
    disconnectFromStream();
    if (port <= 0 || port > 0xFFFF) {
        pf::logf(LogLevel::Warning, "Fixed port %d is out of range", port);
        showConnectionError(kMsgCheckIPAndPort, kTitleUnableToConnect);
        return;
    }
    openStreams(pf::SocketStreamPair::toHost(address, static_cast<std::uint16_t>(port)));
}

void Client::connectToService(const pf::DnsSdResolvedService& resolved) {
    loggingIn_ = false;
    disconnectFromStream();
    openStreams(pf::SocketStreamPair::toService(resolved));
    if (!resolved.addresses.empty()) connectedIPAddress_ = resolved.addresses.front().host();
}

std::vector<std::string> Client::buildLoginRecord() {
    const auto password = passwords_.passwordForHost(connectedHostName_);
    const DeviceIdentity device = environment_.deviceIdentity();
    // The widget logs in with what the app used last; its store is the shared keychain group.
    if (password && Utils::isVersion(device.systemVersion, "8.0.0")) passwords_.setLastConnectedPassword(*password);
    performAfter(kLoginTimeout, kCallLoginTimedOut, &Client::loginTimedOut);
    return {"CONNECT", password.value_or(""), device.identifierForVendor, device.name, "2", "2"};
}

void Client::loginToServer() {
    if (loggingIn_) return;
    loggingIn_ = true;
    sendCommandString(buildLoginRecord());
}

void Client::loginTimedOut() {
    pf::logf(LogLevel::Info, "loginTimedOut");
    reportConnectionStatus(0);
}

// --- DNS-SD search ---------------------------------------------------------------------------

void Client::startBonjourSearch() {
    currentResolve_.reset();
    hasPeerToPeerConnection_ = false;
    serverUsesPeerToPeer_ = false;
    services_.clear();
    stopSearchingresolving();
    performingInitialServerSearch_ = true;
    foundService_ = false;
    reportBonjourStatus(1);
    startSearchingWithResolve(true);
}

void Client::startSearchingWithResolve(bool resolve) {
    loadSettings();
    bonjourIsBrowsingOnly_ = !resolve;
    stopBrowsing();
    stopAllResolves();
    services_.clear();
    tookService_ = false;
    reportBonjourStatus(1);
    netServiceBrowser_.reset();
    if (environment_.makeServiceBrowser) netServiceBrowser_ = environment_.makeServiceBrowser();
    if (netServiceBrowser_) {
        netServiceBrowser_->setDelegate(weak_from_this());
        // Peer-to-peer links are set up over Bluetooth.
        if (settings_.includesPeerToPeer && resolve && !bluetoothHasSubscribers()) startBluetooth();
        netServiceBrowser_->startBrowsing(kServiceType, kServiceDomain, settings_.includesPeerToPeer);
    } else {
        pf::logf(LogLevel::Warning, "No DNS-SD browser; searching finds nothing");
    }
    if (resolve) performAfter(kSearchTimeout, kCallEndSearching, &Client::endSearching);
}

void Client::stopSearching() {
    reportBonjourStatus(0);
    stopBrowsing();
}

void Client::stopSearchingresolving() {
    stopSearching();
    stopAllResolves();
}

void Client::stopBrowsing() {
    if (netServiceBrowser_) netServiceBrowser_->stopBrowsing();
}

void Client::stopAllResolves() {
    for (const auto& service : pendingResolves_) {
        pf::RunLoop::main().cancelPerforms(this, kCallResolveTimedOut, pf::Value(service.name));
    }
    pendingResolves_.clear();
    currentResolve_.reset();
    if (netServiceBrowser_) netServiceBrowser_->stopAllResolves();
}

void Client::stopResolve(const pf::DnsSdService& service) {
    pf::RunLoop::main().cancelPerforms(this, kCallResolveTimedOut, pf::Value(service.name));
    std::erase(pendingResolves_, service);
    if (currentResolve_ == service) currentResolve_.reset();
    if (netServiceBrowser_) netServiceBrowser_->stopResolve(service);
}

void Client::resolveService(const pf::DnsSdService& service, pf::TimeInterval timeout) {
    setPreferredConnectionBT(false);
    reportBonjourStatus(2);
    currentResolve_ = service;
    tookService_ = true;
    if (!netServiceBrowser_ && environment_.makeServiceBrowser) {
        netServiceBrowser_ = environment_.makeServiceBrowser();
        if (netServiceBrowser_) netServiceBrowser_->setDelegate(weak_from_this());
    }
    if (!netServiceBrowser_) return;
    if (std::find(pendingResolves_.begin(), pendingResolves_.end(), service) == pendingResolves_.end()) {
        pendingResolves_.push_back(service);
    }
    netServiceBrowser_->resolve(service);
    std::weak_ptr<Client> weak = weak_from_this();
    pf::RunLoop::main().cancelPerforms(this, kCallResolveTimedOut, pf::Value(service.name));
    pf::RunLoop::main().performAfter(
        timeout, weak, kCallResolveTimedOut,
        [weak, service] {
            if (auto self = weak.lock()) self->resolveTimedOut(service);
        },
        pf::Value(service.name));
}

void Client::resolveTimedOut(const pf::DnsSdService& service) {
    browserDidNotResolveService(service, pf::Error(kNetServicesErrorDomain, kDnsSdTimeout));
}

void Client::browserDidFindService(const pf::DnsSdService& service, bool moreComing) {
    // A service seen again on another interface is the same server.
    if (std::find(services_.begin(), services_.end(), service) == services_.end()) {
        services_.push_back(service);
        if (!bonjourIsBrowsingOnly_) {
            if (serverName_.empty()) {
                resolveService(service, kResolveTimeout);
            } else if (service.name == serverName_) {
                performingInitialServerSearch_ = false;
                resolveService(service, kResolveTimeout);
            }
        }
    }
    if (!moreComing) {
        if (auto delegate = delegate_.lock()) delegate->bonjourDidUpdateServices();
    }
}

void Client::browserDidRemoveService(const pf::DnsSdService& service, bool moreComing) {
    if (currentResolve_ == service) stopResolve(service);
    std::erase(services_, service);
    if (!moreComing) {
        if (auto delegate = delegate_.lock()) delegate->bonjourDidUpdateServices();
    }
}

void Client::browserDidNotResolveService(const pf::DnsSdService& service, const pf::Error& error) {
    if (std::find(pendingResolves_.begin(), pendingResolves_.end(), service) == pendingResolves_.end()) return;
    pf::logf(LogLevel::Warning, "Resolve failed: %lld", static_cast<long long>(error.code()));
    reportBonjourStatus(0);
    stopResolve(service);
    showConnectionError(kMsgUnableToResolve, kTitleUnableToConnect);
}

void Client::browserDidResolveService(const pf::DnsSdResolvedService& resolved) {
    // Only the first of several resolves connects; the others are stopped here, and one that
    // reports anyway is not pending any more.
    if (std::find(pendingResolves_.begin(), pendingResolves_.end(), resolved.service) == pendingResolves_.end()) {
        return;
    }
    cancel(kCallEndSearching);
    foundService_ = true;
    hasPeerToPeerConnection_ = false;
    reportBonjourStatus(0);
    serverPort_ = resolved.port;
    connectedHostName_ = resolved.service.name;
    stopAllResolves();
    stopBrowsing();
    serverUsesPeerToPeer_ = false;
    const auto txt = pf::TxtRecord::dictionaryFromTXTRecordData(resolved.txtRecord);
    if (txt.contains(kPeerToPeerTxtKey)) {
        serverUsesPeerToPeer_ = true;
        if (settings_.includesPeerToPeer) hasPeerToPeerConnection_ = true;
    }
    resolvedService_ = resolved;
    connectToService(resolved);
}

void Client::endSearching() {
    performingInitialServerSearch_ = false;
    if (isConnected_ || foundService_) return;
    if (services_.empty()) {
        stopSearchingresolving();
        if (isReconnecting_) {
            showConnectionError(kMsgNoOriginalServer, kTitleUnableToReconnect);
        } else {
            showConnectionError(localWiFiReachable() ? kMsgNoServer : kMsgNoServerNoWiFi, kTitleUnableToConnect);
        }
    } else if (!tookService_) {
        // None carried the remembered name: take the first one found.
        const pf::DnsSdService first = services_.front();
        resolveService(first, kResolveTimeout);
    }
}

// --- Streams ---------------------------------------------------------------------------------

void Client::openStreams(pf::SocketStreamPair pair) {
    if (!pair.input || !pair.output) return;
    // Half a record from an earlier link would corrupt the first record of this one.
    reader_.reset();
    reportConnectionStatus(2);
    pairInput_ = std::move(pair.input);
    pairOutput_ = std::move(pair.output);
    for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(pairInput_.get()),
                                     static_cast<pf::SocketStream*>(pairOutput_.get())}) {
        stream->setDelegate(weak_from_this());
        stream->scheduleInRunLoop(pf::RunLoop::main());
        stream->open();
    }
    performAfter(kOpenStreamsTimeout, kCallOpenStreamsTimeout, &Client::openStreamsTimeout);
}

void Client::openStreamsTimeout() {
    if (isConnected_) return;
    pf::logf(LogLevel::Warning, "Timeout connecting to server");
    disconnectFromServer();
    showConnectionError(kMsgConnectionRefused, kTitleConnectionRefused);
}

void Client::disconnectFromStream() {
    cancel(kCallOpenStreamsTimeout);
    cancel(kCallLinkFailed);
    for (pf::SocketStream* stream : {static_cast<pf::SocketStream*>(pairInput_.get()),
                                     static_cast<pf::SocketStream*>(pairOutput_.get())}) {
        if (!stream) continue;
        stream->setDelegate({});
        stream->close();
    }
    pairInput_.reset();
    pairOutput_.reset();
    inputStream_.reset();
    outputStream_.reset();
    hasSpaceAvailable_ = false;
}

void Client::disconnectFromServer() {
    pf::logf(LogLevel::Info, "disconnectFromServer");
    setConnected(false);
    disconnectFromStream();
}

bool Client::streamCountsAsConnected(const pf::SocketStream* stream) const {
    if (!stream) return false;
    switch (stream->streamStatus()) {
        case pf::StreamStatus::Opening:
        case pf::StreamStatus::Open:
        case pf::StreamStatus::Reading:
        case pf::StreamStatus::Writing:
            return true;
        default:
            return false;
    }
}

bool Client::hasStreamingConnection() const {
    return streamCountsAsConnected(inputStream_.get()) && streamCountsAsConnected(outputStream_.get());
}

void Client::stream(pf::SocketStream& stream, pf::StreamEvent event) {
    cancel(kCallOpenStreamsTimeout);
    if (&stream == pairInput_.get()) {
        inputEvent(*pairInput_, event);
    } else if (&stream == pairOutput_.get()) {
        outputEvent(*pairOutput_, event);
    }
}

void Client::inputEvent(pf::SocketInputStream& stream, pf::StreamEvent event) {
    switch (event) {
        case pf::StreamEvent::OpenCompleted:
            inputStream_ = pairInput_;
            if (hasStreamingConnection()) loginToServer();
            break;
        case pf::StreamEvent::HasBytesAvailable:
            readAvailableBytes();
            break;
        case pf::StreamEvent::ErrorOccurred: {
            const auto error = stream.streamError();
            pf::logf(LogLevel::Warning, "Input stream error: %s",
                     error ? error->localizedDescription().c_str() : "unknown");
            if (isConnectingOnIP_) break;
            if (!hasStreamingConnection()) {
                // A reset link is as gone as an ended one: log out before finding it again.
                disconnectFromServer();
                reconnectToServer();
            }
            break;
        }
        case pf::StreamEvent::EndEncountered:
            pf::logf(LogLevel::Info, "Input stream ended");
            disconnectFromServer();
            if (isConnectingOnIP_) {
                showConnectionError(kMsgCheckIPAndPort, kTitleUnableToConnect);
                break;
            }
            reconnectToServer();
            break;
        default:
            break;
    }
}

void Client::readAvailableBytes() {
    std::uint8_t buffer[kReadSize];
    const ssize_t count = pairInput_->read(buffer, sizeof buffer);
    loggingIn_ = false;
    if (count > 0) consumeChunk({buffer, static_cast<std::size_t>(count)});
}

void Client::outputEvent(pf::SocketOutputStream& stream, pf::StreamEvent event) {
    switch (event) {
        case pf::StreamEvent::OpenCompleted: {
            outputStream_ = pairOutput_;
            const int one = 1;
            if (setsockopt(stream.nativeSocket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0) {
                pf::logf(LogLevel::Debug, "Disabled nagle...");
            } else {
                pf::logf(LogLevel::Warning, "Couldn't disable nagle...");
            }
            hasSpaceAvailable_ = stream.hasSpaceAvailable();
            // UDP goes to the server this stream reached, whatever found it.
            serverAddress_ = stream.peerAddress();
            if (serverAddress_) connectedIPAddress_ = serverAddress_->host();
            if (hasStreamingConnection()) loginToServer();
            if (localWiFiReachable()) reconnectOnWIFI_ = true;
            break;
        }
        case pf::StreamEvent::HasSpaceAvailable:
            hasSpaceAvailable_ = true;
            sendOutputBuffer();
            break;
        case pf::StreamEvent::ErrorOccurred: {
            const auto error = stream.streamError();
            pf::logf(LogLevel::Warning, "Output stream error: %s",
                     error ? error->localizedDescription().c_str() : "unknown");
            setConnected(false);
            if (error && error->domain() == pf::Error::kPOSIXDomain && error->code() == ECONNREFUSED) {
                showConnectionError(kMsgConnectionRefused, kTitleConnectionRefused);
            }
            break;
        }
        case pf::StreamEvent::EndEncountered:
            pf::logf(LogLevel::Info, "Output stream ended");
            break;
        default:
            break;
    }
}

// --- Sending ---------------------------------------------------------------------------------

void Client::sendCommandString(const std::vector<std::string>& fields) { sendData(Utils::getCommandString(fields)); }

void Client::sendData(const std::string& record) {
    if (usbConn_ && usbConn_->isConnected()) {
        usbConn_->sendUSBMessage(record);
    } else if (isPrimaryBluetooth()) {
        bluetoothConnectivity_->sendMessage(record);
    } else {
        sendDataStream(record);
    }
}

void Client::sendRealtimeData(const std::string& record) {
    if (usbConn_ && usbConn_->isConnected()) {
        usbConn_->sendUSBMessage(record);
        return;
    }
    if (isConnectedBluetooth()) {
        bluetoothConnectivity_->sendMessage(record);
    } else if (isUDPActive_) {
        sendUDPData(record);
    } else {
        sendData(record);
    }
    lastDataReceived_ = pf::Clock::uptime();
}

void Client::sendDataDetailed(const std::string& record) {
    if (!isPrimaryBluetooth()) sendData(record);
}

void Client::sendDataStream(const std::string& record) {
    outputData_.insert(outputData_.end(), record.begin(), record.end());
    outputData_.push_back(static_cast<std::uint8_t>(Utils::kRecordEnd));
    // Without a link the bytes wait and go out first on the next one.
    if (!inputStream_ || !outputStream_) return;
    hasSpaceAvailable_ = outputStream_->hasSpaceAvailable();
    if (hasSpaceAvailable_) {
        sendOutputBuffer();
    } else {
        pf::logf(LogLevel::Debug, "** No space available? %d", hasSpaceAvailable_ ? 1 : 0);
    }
}

void Client::sendOutputBuffer() { sendOutputBufferRaw(); }

void Client::sendOutputBufferRaw() {
    if (outputData_.empty() || !outputStream_) return;
    const ssize_t written = outputStream_->write(outputData_.data(), outputData_.size());
    if (written < 0) {
        // The bytes stay queued for the next link; the link itself has failed.
        pf::logf(LogLevel::Warning, "Write failed; %zu bytes stay queued", outputData_.size());
        performAfter(0, kCallLinkFailed, &Client::linkFailed);
        return;
    }
    const auto count = static_cast<std::size_t>(written);
    if (count >= outputData_.size()) {
        outputData_.clear();
    } else {
        outputData_.erase(outputData_.begin(), outputData_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (count == 0) pf::logf(LogLevel::Debug, "NODATASENT");
    hasSpaceAvailable_ = outputStream_->hasSpaceAvailable();
}

void Client::linkFailed() {
    pf::logf(LogLevel::Warning, "Link failed while writing; reconnecting");
    disconnectFromServer();
    reconnectToServer();
}

bool Client::sendUDPData(const std::string& record) {
    if (!settings_.useUDP || !isUDPActive_ || connectedIPAddress_.empty()) return false;
    return sendUDPDataRaw(record);
}

bool Client::sendUDPDataRaw(const std::string& record) {
    if (connectedIPAddress_.empty() || !serverAddress_) return false;
    if (!writeSocketUDP_) return true;  // switched on while logged in: goes nowhere until the next login
    const auto port = static_cast<std::uint16_t>(serverAddress_->port() + 1);
    if (!writeSocketUDP_->sendData(pf::Data(record.begin(), record.end()), serverAddress_->withPort(port),
                                   kUDPSendTimeout, 0)) {
        pf::logf(LogLevel::Debug, "UDP send refused");
    }
    return true;
}

void Client::pingUDP() { sendUDPDataRaw("PINGUDP"); }

// --- Receiving -------------------------------------------------------------------------------

void Client::processDataChunk(const pf::Data& chunk) { consumeChunk(chunk); }

void Client::consumeChunk(std::span<const std::uint8_t> chunk) {
    lastDataReceived_ = pf::Clock::uptime();
    if (reader_.consume(chunk, *readerSink_) == RecordReader::Status::Overflow) {
        pf::logf(LogLevel::Error, "Inbound record over %zu bytes; dropping the link", RecordReader::kDefaultLimit);
        if (usbConn_ && usbConn_->hasConnection()) {
            usbConn_->stopUSBConnectivity();
            setConnected(false);
        }
        disconnectFromServer();
    }
}

void Client::preProcessCommand(std::string_view bytes) {
    if (!pf::isValidUtf8(bytes)) return;
    processCommand(std::string(bytes));
}

void Client::processCommand(const std::string& text) {
    if (auto handler = protocolHandler_.lock()) handler->processCommand(text);
}

// --- Temporary files -------------------------------------------------------------------------

std::string Client::getPathForLocalTempDir() const {
    return pf::Directories::temporaryDirectory() + "/" + kTempDirName;
}

std::optional<std::string> Client::getPathForLocalfile(const std::string& name) const {
    if (!pf::FileUtil::isSafeFileName(name)) {
        pf::logf(LogLevel::Warning, "Refused a file name that is not a single path component");
        return std::nullopt;
    }
    initTempFileDir();
    return getPathForLocalTempDir() + "/" + name;
}

std::optional<pf::Data> Client::getLocalfile(const std::string& name, bool deleteAfter) const {
    const auto path = getPathForLocalfile(name);
    if (!path) return std::nullopt;
    auto bytes = pf::FileUtil::readFile(*path);
    if (bytes && deleteAfter) pf::FileUtil::removeItem(*path);
    return bytes;
}

void Client::initTempFileDir() const { pf::FileUtil::createDirectory(getPathForLocalTempDir()); }

void Client::clearTempFiles() const { pf::FileUtil::removeItem(getPathForLocalTempDir()); }

// --- Link state ------------------------------------------------------------------------------

void Client::setConnected(bool connected) {
    pf::logf(LogLevel::Info, "setConnected %d %d", connected ? 1 : 0, isConnected_ ? 1 : 0);
    loggingIn_ = false;
    cancel(kCallLoginTimedOut);
    if (connected) alerts_->dismissConnectionError();
    if (connected != isConnected_) {
        isConnected_ = connected;
        if (connected) {
            isConnecting_ = false;
            cancel(kCallConnectionBlockTimeout);
            isReconnecting_ = false;
            reconnectCount_ = 0;
            preReconnectCount_ = 0;
            stopSearchingresolving();
            // A new link has not been heard on UDP yet.
            isUDPActive_ = false;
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
    }
    reportConnectionStatus(isConnected_ ? 1 : 0);
}

void Client::updateSettings() {
    settings_.useUDP = ClientSettings::load().useUDP;
    isUDPActive_ = false;
    if (settings_.useUDP) pingUDP();
}

void Client::reconnectToServer() {
    if (ClientSettings::load().includesUSB) {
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
    const bool bluetoothPrimary = bluetoothConnectivity_ && bluetoothConnectivity_->isConnectedAndPrimary();
    if (!hasStreamingConnection() && !bluetoothPrimary) {
        connectToServerRaw();
    } else {
        // The link is still there: have the server send its state again.
        sendData("REFRESH");
    }
}

void Client::checkPeerToPeer(bool serverUsesPeerToPeer) {
    if (usbConn_ && usbConn_->isConnected()) return;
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
bool Client::bluetoothHasSubscribers() const { return bluetoothConnectivity_ && bluetoothConnectivity_->hasSubscriber(); }
bool Client::isConnectedBluetooth() const { return bluetoothHasSubscribers() && isConnected_; }
bool Client::isPrimaryBluetooth() const { return bluetoothHasSubscribers() && settings_.connectWithBluetooth; }
bool Client::isConnectedAndLoggedInBluetooth() const { return isConnectedBluetooth() && isPrimaryBluetooth(); }

std::string Client::getBluetoothSubscriberName() const {
    return bluetoothConnectivity_ ? bluetoothConnectivity_->getServerName() : std::string();
}

std::optional<std::string> Client::getConnectedServerName() const {
    if (!isConnectedAnyWIFI()) return std::nullopt;
    return serverName_;
}

// --- UDP side channel ------------------------------------------------------------------------

void Client::connectToUDPServer() {
    if (!settings_.useUDP) return;
    if (writeSocketUDP_) writeSocketUDP_->close();
    writeSocketUDP_.reset();
    // The destination is the server the stream reached; without one there is nowhere to go.
    if (!hasStreamingConnection() || !serverAddress_) return;
    writeSocketUDP_ = LoopUdpSocket::initWithDelegate(std::make_shared<UdpForwarder>(weak_from_this()));
    writeSocketUDP_->receiveWithTimeout(kNoTimeout, 0);
    pingUDP();
}

void Client::udpDatagramArrived(LoopUdpSocket& socket, const std::string& host, std::uint16_t port) {
    socket.receiveWithTimeout(kNoTimeout, 0);
    const auto from = pf::SocketAddress::fromNumericHost(host, port);
    if (!serverAddress_ || from != serverAddress_->withPort(static_cast<std::uint16_t>(serverAddress_->port() + 1))) {
        pf::logf(LogLevel::Debug, "Ignored a datagram from %s port %u", host.c_str(), port);
        return;
    }
    isUDPActive_ = true;
}

// --- Watchdog --------------------------------------------------------------------------------

void Client::startConnectionWatchdog() {
    pf::logf(LogLevel::Debug, "startConnectionWatchdog");
    lastDataReceived_.reset();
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
    if (!lastDataReceived_ || pf::Clock::uptime() - *lastDataReceived_ <= kSilenceLimit) return;
    pf::logf(LogLevel::Warning, "**** Connection DIED ******* @ %.3f", *lastDataReceived_);
    lastDataReceived_.reset();
    // An ordinary Wi-Fi link may be quiet for long; peer-to-peer and USB links are not.
    if (hasPeerToPeerConnection_ && hasStreamingConnection()) {
        disconnectFromServer();
        reconnectToServer();
    }
    if (usbConn_ && usbConn_->hasConnection()) {
        usbConn_->stopUSBConnectivity();
        setConnected(false);
    }
}

// --- USB channel -----------------------------------------------------------------------------

void Client::startUSBConnectivity() {
    if (usbConn_ && usbConn_->hasConnection()) loginToServerUSB();
    if (!usbConn_) {
        if (environment_.makeUSBConnectivity) usbConn_ = environment_.makeUSBConnectivity();
        if (!usbConn_) {
            pf::logf(LogLevel::Warning, "No USB channel available");
            return;
        }
        usbConn_->setDelegate(weak_from_this());
    }
    if (!usbConn_->hasConnection()) usbConn_->startUSBConnectivity();
}

void Client::stopUSBConnectivity() {
    if (usbConn_) usbConn_->stopUSBConnectivity();
}

void Client::loginToServerUSB() {
    if (loggingIn_) return;
    loggingIn_ = true;
    const auto record = buildLoginRecord();
    if (usbConn_ && usbConn_->hasConnection()) usbConn_->sendUSBMessage(Utils::getCommandString(record));
}

void Client::USBDidAcceptConnection() {
    pf::logf(LogLevel::Info, "GOT USB CONNECTION");
    cancel(kCallTimeoutUSBConnection);
    loginToServerUSB();
}

void Client::USBDidConnect() {
    if (isConnected_) disconnectFromStream();
    setConnected(true);
}

void Client::USBDidReceiveData(const pf::Data& bytes) { consumeChunk(bytes); }

void Client::USBDidReceiveFrame() { lastDataReceived_ = pf::Clock::uptime(); }

void Client::USBDidEndConnection() { setConnected(false); }

// --- Bluetooth LE link -----------------------------------------------------------------------

void Client::startBluetooth() {
    bluetoothReconnectCount_ = 0;
    startBluetoothWithConnect();
}

void Client::startBluetoothWithConnect() {
    if (!bluetoothConnectivity_) {
        if (environment_.makeBluetoothConnectivity) bluetoothConnectivity_ = environment_.makeBluetoothConnectivity();
        if (!bluetoothConnectivity_) {
            pf::logf(LogLevel::Warning, "No Bluetooth LE link available");
            return;
        }
        bluetoothConnectivity_->setDelegate(weak_from_this());
    }
    if (!bluetoothConnectivity_->hasSubscriber()) bluetoothConnectivity_->startBluetooth();
}

void Client::retryBluetooth() { startBluetoothWithConnect(); }

void Client::stopBluetooth() {
    cancel(kCallRetryBluetooth);
    if (bluetoothConnectivity_) bluetoothConnectivity_->stopBluetooth();
}

void Client::setPreferredConnectionBT(bool primary) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setBool(primary, ClientSettings::kBluetoothIsPrimaryConnection);
    settings_.connectWithBluetooth = primary;
}

void Client::setBluetoothConnected(bool connected, bool isPrimaryConnection) {
    if (!bluetoothConnectivity_) return;
    bluetoothConnectivity_->setConnected(connected);
    bluetoothConnectivity_->setPrimaryConnection(isPrimaryConnection);
}

void Client::connectAndLoginBT() {
    pf::logf(LogLevel::Info, "connectAndLoginBT");
    setPreferredConnectionBT(true);
    disconnectFromServer();
    setBluetoothConnected(true, true);
    loginToServer();
}

void Client::bluetoothConnectivityUpdatedState(bool connected) {
    if (!connected) return;
    pf::logf(LogLevel::Info, "GOT BLUETOOTH CONNECTION");
    if (settings_.connectWithBluetooth && bluetoothConnectivity_) bluetoothConnectivity_->setPrimaryConnection(true);
}

void Client::bluetoothFailedToConnect() {
    stopBluetooth();
    reportConnectionStatus(0);
    if (bluetoothReconnectCount_++ > 2) {
        alerts_->showMessage(kMsgBluetoothRetry);
    } else {
        performAfter(kBluetoothRetryDelay, kCallRetryBluetooth, &Client::retryBluetooth);
    }
}

void Client::bluetoothUnavailable() {
    if (toldBluetoothUnavailable_) return;
    toldBluetoothUnavailable_ = true;
    alerts_->showMessage(kMsgBluetoothRequired);
}

void Client::bluetoothUpdatedSubscribers() {
    pf::logf(LogLevel::Info, "bluetoothUpdatedSubscribers");
    if (auto delegate = delegate_.lock()) delegate->bluetoothUpdatedSubscribers();
}

void Client::bluetoothGotMessage(const std::string& record) { processCommand(record); }

// --- Wake-on-LAN -----------------------------------------------------------------------------

void Client::wakeServer() const {
    const auto history = pf::UserDefaults::standardUserDefaults().objectForKey(ClientSettings::kServerHistory);
    WakeOnLan(environment_.wakeHost, environment_.wakePort).wakeServer(history, serverName_);
}

} // namespace trevlin
