// The Client's links and send paths: which transport carries each record, the TCP stream's
// events, and the UDP side channel.
#include <algorithm>
#include <cerrno>
#include <utility>

#include "Classes/connection/Client.h"
#include "platform/net/SocketSupport.h"
#include "Classes/connection/codec/CommandWords.h"
#include "platform/values/Log.h"

namespace trevlin {

using pf::LogLevel;

// --- Choosing the transport ------------------------------------------------------------------

// The first match wins:
//   any record:    the USB channel, once the server accepted the login there;
//   ordinary:      the Bluetooth LE link when it is the primary link, else the TCP stream;
//   realtime:      the Bluetooth LE link while logged in, else UDP once the server answered
//                  there, else the TCP stream.
[[gnu::hot]] Client::Transport Client::transportFor(RecordKind kind) const {
    if (usb_.isLoggedIn()) return Transport::USBChannel;
    switch (kind) {
        case RecordKind::Ordinary:
            if (isPrimaryBluetooth()) return Transport::BluetoothLE;
            return Transport::TCPStream;
        case RecordKind::Realtime:
            if (isConnectedBluetooth()) return Transport::BluetoothLE;
            if (udp_->isActive()) return Transport::UDPSideChannel;
            return Transport::TCPStream;
    }
    return Transport::TCPStream;
}

// --- Sending ---------------------------------------------------------------------------------

void Client::sendCommandString(const std::vector<std::string>& fields) { sendData(Utils::getCommandString(fields)); }

void Client::sendData(const std::string& record) {
    if (!heldAtLogin_.empty()) sentAtLogin_.push_back(record);
    switch (transportFor(RecordKind::Ordinary)) {
        case Transport::USBChannel:
            usb_.send(record);
            break;
        case Transport::BluetoothLE:
            bluetooth_.send(record);
            break;
        case Transport::UDPSideChannel:
        case Transport::TCPStream:
            sendDataStream(record);
            break;
    }
}

[[gnu::hot]] void Client::sendRealtimeData(const std::string& record) {
    switch (transportFor(RecordKind::Realtime)) {
        case Transport::USBChannel:
            usb_.send(record);
            return;  // a USB link has a watchdog stamp of its own: its inbound data
        case Transport::BluetoothLE:
            bluetooth_.send(record);
            break;
        case Transport::UDPSideChannel:
            // A refused datagram may be a button-up; lost, it would leave the button held.
            if (!sendUDPData(record)) sendRealtimeOverOrdinaryLink(record);
            break;
        case Transport::TCPStream:
            sendRealtimeOverOrdinaryLink(record);
            break;
    }
    lastDataReceived_ = pf::Clock::uptime();
}

void Client::sendDataDetailed(const std::string& record) {
    if (!isPrimaryBluetooth()) sendData(record);
}

[[gnu::hot]] void Client::sendRealtimeOverOrdinaryLink(const std::string& record) {
    if (transportFor(RecordKind::Ordinary) == Transport::BluetoothLE) {
        bluetooth_.send(record);
    } else if (tcp_->isOpen()) {
        tcp_->send(record, TcpStreamLink::RecordKind::Realtime);
    }
}

void Client::sendDataStream(const std::string& record) {
    if (tcp_->isOpen() && heldRecords_.empty()) {
        tcp_->send(record, TcpStreamLink::RecordKind::Ordinary);
    } else {
        if (heldRecords_.empty()) heldFor_.reset();  // made with no server to write for
        holdRecord(record);
    }
}

void Client::holdRecord(const std::string& record) {
    if (heldBytes_ + record.size() + 1 > environment_.maxHeldBytes) {
        if (!droppingHeld_) {
            pf::logf(LogLevel::Warning, "%zu records wait for a link; dropping newer ones", heldRecords_.size());
        }
        droppingHeld_ = true;
        return;
    }
    heldBytes_ += record.size() + 1;
    heldRecords_.push_back(record);
}

std::vector<std::string> Client::takeHeldRecords() {
    heldBytes_ = 0;
    droppingHeld_ = false;
    return std::exchange(heldRecords_, {});
}

void Client::sendLoginRecord(const std::string& record) {
    switch (transportFor(RecordKind::Ordinary)) {
        case Transport::BluetoothLE:
            bluetooth_.send(record);
            break;
        // The cable logs in on its own path: a stream's login, with its server's password,
        // goes to that stream alone, whatever else is logged in.
        case Transport::USBChannel:
        case Transport::UDPSideChannel:
        case Transport::TCPStream:
            if (tcp_->isOpen()) {
                streamServer_ = loginServer_;
                tcp_->send(record, TcpStreamLink::RecordKind::Login);
            } else {
                pf::logf(LogLevel::Warning, "No link to log in on");
            }
            break;
    }
}

bool Client::keepHeldRecordsFor(const std::optional<PasswordServer>& server) {
    if (!heldFor_ || heldFor_ == server) return true;
    // Typed for another computer: sent here they would act on the wrong one.
    pf::logf(LogLevel::Warning, "Dropping %zu records held for another server", heldRecords_.size());
    takeHeldRecords();
    heldFor_.reset();
    return false;
}

void Client::sendHeldRecords() {
    if (heldRecords_.empty() || !keepHeldRecordsFor(PasswordServer::bluetoothLink())) return;
    pf::logf(LogLevel::Info, "Sending %zu records held while there was no link", heldRecords_.size());
    for (const auto& record : takeHeldRecords()) sendData(record);
}

void Client::holdBackUntilLoginRecords() {
    if (heldRecords_.empty() || !keepHeldRecordsFor(loginServer_)) return;
    heldAtLogin_ = takeHeldRecords();
    // The handler sends the login's records in reply to it, within this turn of the run loop.
    std::weak_ptr<Client> weak = weak_from_this();
    pf::RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->sendHeldAfterLoginRecords();
    });
}

void Client::sendHeldAfterLoginRecords() {
    const auto sent = std::exchange(sentAtLogin_, {});
    const auto held = std::exchange(heldAtLogin_, {});
    pf::logf(LogLevel::Info, "Sending %zu records held while there was no link", held.size());
    for (const auto& record : held) {
        if (std::find(sent.begin(), sent.end(), record) == sent.end()) sendData(record);
    }
}

void Client::sendOutputBuffer() { tcp_->writeQueued(); }

// --- The TCP stream --------------------------------------------------------------------------

void Client::openStreams(pf::SocketStreamPair pair) {
    if (!pair.input || !pair.output) return;
    // Half a record from an earlier link would corrupt the first record of this one.
    reader_.reset(readerSink_);
    reportConnectionStatus(ConnectionStatus::Connecting);
    cancel(kCallReconnectAfterDrop);
    streamHeard_ = false;
    tcp_->open(std::move(pair));
    performAfter(kOpenStreamsTimeout, kCallOpenStreamsTimeout, &Client::openStreamsTimeout);
}

void Client::openStreamsTimeout() {
    // Another link's login stands: the stream may still open, but the user is connected.
    if (isConnected_) {
        reportConnectionStatus(ConnectionStatus::Connected);
        return;
    }
    pf::logf(LogLevel::Warning, "Timeout connecting to server");
    disconnectFromServer();
    showConnectionError(kMsgConnectionRefused, kTitleConnectionRefused);
}

void Client::disconnectFromStream() {
    cancel(kCallOpenStreamsTimeout);
    cancel(kCallLinkFailed);
    // Its login ends with it.
    if (streamLogin_) streamLogin_->accepted = false;
    // They were made before anything held since, so they go first.
    auto unsent = tcp_->close();
    // They were written for the server this stream logged in to, and for no other.
    if (!unsent.empty()) heldFor_ = streamServer_;
    streamServer_.reset();
    if (!unsent.empty()) {
        auto later = takeHeldRecords();
        for (auto& record : unsent) holdRecord(record);
        for (auto& record : later) holdRecord(record);
    }
    // A block the stream left half read is lost with it: ended a quiet second later, its part
    // would replace the file kept under its name.
    reader_.reset(readerSink_);
    armQuietFileBlockTimer();
}

// Nothing is found again after it: the cable is the link in use.
bool Client::endStreamBesideCable() {
    if (!usb_.isLoggedIn()) return false;
    disconnectFromStream();
    // A stream still connecting no longer is: the status is the cable's login again.
    reportConnectionStatus(isConnected_ ? ConnectionStatus::Connected : ConnectionStatus::None);
    return true;
}

void Client::disconnectFromServer() {
    pf::logf(LogLevel::Info, "disconnectFromServer");
    // The connect is over: one waiting on a silent cable would look for a computer after the
    // logout, as the app leaves the front, say.
    connectAwaitsCable_ = false;
    setConnected(false);
    disconnectFromStream();
}

void Client::tcpStreamDidStir() { cancel(kCallOpenStreamsTimeout); }

void Client::tcpStreamInputDidOpen() {
    if (hasStreamingConnection()) loginToServer();
}

void Client::tcpStreamOutputDidOpen() {
    // UDP goes to the server this stream reached, whatever found it.
    serverAddress_ = tcp_->peerAddress();
    if (serverAddress_) connectedIPAddress_ = serverAddress_->host();
    if (hasStreamingConnection()) loginToServer();
    if (localWiFiReachable()) reconnectOnWIFI_ = true;
}

void Client::tcpStreamDidRead(std::span<const std::uint8_t> bytes) {
    loggingIn_ = false;
    if (bytes.empty()) return;
    streamHeard_ = true;
    consumeChunkFrom(Reading::Stream, bytes);
    // Its first bytes were the login's answer: a later refusal may be the cable's.
    if (streamLogin_) streamLogin_->answered = true;
}

void Client::tcpStreamInputDidFail(const std::optional<pf::Error>& error) {
    pf::logf(LogLevel::Warning, "Input stream error: %s", error ? error->localizedDescription().c_str() : "unknown");
    if (isConnectingOnIP_) return;
    if (!hasStreamingConnection()) {
        if (endStreamBesideCable()) return;
        // A reset link is as gone as an ended one: log out before finding it again.
        disconnectFromServer();
        reconnectAfterDrop();
    }
}

void Client::tcpStreamInputDidEnd() {
    pf::logf(LogLevel::Info, "Input stream ended");
    // The user is connected over the cable: the address's alert would tell of a failure that
    // is none, and nothing is found again.
    if (endStreamBesideCable()) return;
    disconnectFromServer();
    if (isConnectingOnIP_) {
        showConnectionError(kMsgCheckIPAndPort, kTitleUnableToConnect);
        return;
    }
    reconnectAfterDrop();
}

void Client::tcpStreamOutputDidFail(const std::optional<pf::Error>& error) {
    pf::logf(LogLevel::Warning, "Output stream error: %s", error ? error->localizedDescription().c_str() : "unknown");
    if (!endStreamBesideCable()) setConnected(false);
    if (error && error->domain() == pf::Error::kPOSIXDomain && error->code() == ECONNREFUSED) {
        showConnectionError(kMsgConnectionRefused, kTitleConnectionRefused);
    } else if (error && error->domain() == pf::kNetDBErrorDomain) {
        // A typed address that names no host would otherwise leave the user with a light
        // gone out and no word why.
        showConnectionError(kMsgCheckIPAndPort, kTitleUnableToConnect);
    }
}

void Client::tcpStreamWriteDidFail() { performAfter(0, kCallLinkFailed, &Client::linkFailed); }

void Client::linkFailed() {
    pf::logf(LogLevel::Warning, "Link failed while writing; reconnecting");
    if (endStreamBesideCable()) return;
    disconnectFromServer();
    reconnectAfterDrop();
}

void Client::reconnectAfterDrop() {
    silentDrops_ = streamHeard_ ? 0 : silentDrops_ + 1;
    if (silentDrops_ <= 1) {
        reconnectToServer();
        return;
    }
    pf::logf(LogLevel::Info, "The server dropped %d links without a word; trying again in %.1f s", silentDrops_,
             kSilentDropRetryDelay);
    performAfter(kSilentDropRetryDelay, kCallReconnectAfterDrop, &Client::reconnectToServer);
}

// --- UDP side channel ------------------------------------------------------------------------

void Client::connectToUDPServer() {
    if (!settings_.useUDP) return;
    udp_->close();
    // The destination is the server the stream reached; without one there is nowhere to go.
    if (!hasStreamingConnection() || !serverAddress_) return;
    if (udp_->open(*serverAddress_)) pingUDP();
}

[[gnu::hot]] bool Client::sendUDPData(const std::string& record) {
    if (!settings_.useUDP || !udp_->isActive() || connectedIPAddress_.empty()) return false;
    return sendUDPDataRaw(record);
}

bool Client::sendUDPDataRaw(const std::string& record) {
    if (connectedIPAddress_.empty()) return false;
    if (udp_->send(record)) return true;
    pf::logf(LogLevel::Debug, "UDP send refused");
    return false;
}

void Client::pingUDP() {
    // A server with no UDP port has nothing to ping.
    if (udp_->isOpen()) sendUDPDataRaw(std::string(CommandWords::kPingUDP));
}

} // namespace trevlin
