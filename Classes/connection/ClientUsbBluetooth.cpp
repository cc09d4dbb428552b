// The Client's side of the USB channel and of the Bluetooth LE link: starting and stopping
// them, logging in over USB, and their callbacks.
#include <utility>

#include "Classes/connection/Client.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Log.h"

namespace trevlin {

using pf::LogLevel;

void Client::startUSBConnectivity() {
    if (usb_.hasConnection()) loginToServerUSB();
    if (!usb_.ensure(weak_from_this())) return;
    if (!usb_.hasConnection()) usb_.connectivity()->startUSBConnectivity();
}

void Client::stopUSBConnectivity() {
    if (!usb_.connectivity()) return;
    // The cable's login ends with this stop: its channel's close, seconds later, may come
    // after another server has logged in.
    const bool hadConnection = usb_.hasConnection();
    usb_.connectivity()->stopUSBConnectivity();
    // A block the cable left half read is lost with it: its channel closes seconds later,
    // after the quiet second would have filed the part over the file kept under its name.
    cableReader_.reset(cableReaderSink_);
    armQuietFileBlockTimer();
    if (hadConnection && cableHoldsLogin()) setConnected(false);
    cableLogin_.reset();
    cableLoggingIn_ = false;
    cancel(kCallCableLoginTimedOut);
    // Turned off by the user, who looks for the computer anew.
    connectAwaitsCable_ = false;
}

bool Client::cableHoldsLogin() const {
    // A login the primary Bluetooth LE link took is the cable's only once the cable's was taken.
    if (isConnectedAndLoggedInBluetooth()) return cableLogin_ && cableLogin_->answered;
    if (!isConnectedAnyWIFI()) return true;
    if (streamLogin_ && streamLogin_->accepted) return false;
    return cableLogin_ && cableLogin_->answered;
}

void Client::loginToServerUSB() {
    if (cableLoggingIn_) return;
    cableLoggingIn_ = true;
    // Logged in again (the app back in front): the cable holds its login until the answer.
    const bool heldLogin = usb_.isLoggedIn() && cableLogin_ && cableLogin_->accepted;
    // The cable's computer is not the one addressed over the network: its password is its own.
    const auto record = buildLoginRecord(PasswordServer::usbCable(), cableLogin_);
    if (heldLogin) cableLogin_->answered = cableLogin_->accepted = true;
    if (!usb_.hasConnection()) return;
    usb_.send(Utils::getCommandString(record));
    // Its own clock, as the stream's: one link's login sent or taken moves no other's deadline.
    performAfter(kLoginTimeout, kCallCableLoginTimedOut, &Client::cableLoginTimedOut);
}

void Client::cableLoginTimedOut() {
    const bool connectWaits = std::exchange(connectAwaitsCable_, false);
    // Only a logged-in cable has a watchdog: one whose server never answers would hold the one
    // place a server can connect to for good.
    if (!usb_.hasConnection() || usb_.isLoggedIn()) return;
    pf::logf(LogLevel::Warning, "USB: the login was not answered; ending the cable's connection");
    // It held no login, so no other link's is ended with it.
    cableLogin_.reset();
    cableLoggingIn_ = false;
    usb_.connectivity()->stopUSBConnectivity();
    usb_.connectivity()->startUSBConnectivity();
    if (connectWaits) connectPastCable();
}

void Client::connectPastCable() {
    if (isConnected_ || hasStreamingConnection()) return;
    // The connect goes on now, and once: the end of the wait would start it over.
    cancel(kCallTimeoutUSBConnection);
    pf::logf(LogLevel::Info, "USB: no login on the cable; connecting over the network");
    connectToServer2();
}

void Client::USBDidAcceptConnection() {
    pf::logf(LogLevel::Info, "GOT USB CONNECTION");
    cancel(kCallTimeoutUSBConnection);
    // A server before it on the cable may have left half a record.
    cableReader_.reset(cableReaderSink_);
    armQuietFileBlockTimer();
    loginToServerUSB();
}

void Client::USBDidConnect() {
    cancel(kCallCableLoginTimedOut);
    connectAwaitsCable_ = false;
    if (cableLogin_) cableLogin_->answered = true;
    if (isConnected_) disconnectFromStream();
    const Reading was = std::exchange(reading_, Reading::Cable);
    setConnected(true);
    reading_ = was;
}

void Client::USBDidReceiveData(const pf::Data& bytes) {
    // Before the login only its reply comes through: a refusal is an answer, and the channel
    // outlives it; the connect ends with it, the handler telling the user.
    if (!usb_.isLoggedIn()) {
        cancel(kCallCableLoginTimedOut);
        connectAwaitsCable_ = false;
    }
    consumeChunkFrom(Reading::Cable, bytes);
}

void Client::USBDidReceiveFrame() { lastCableDataReceived_ = pf::Clock::uptime(); }

void Client::USBDidEndConnection() {
    cancel(kCallCableLoginTimedOut);
    const bool connectWaits = std::exchange(connectAwaitsCable_, false);
    const bool heldLogin = cableHoldsLogin();
    cableLogin_.reset();
    cableLoggingIn_ = false;
    cableReader_.reset(cableReaderSink_);
    armQuietFileBlockTimer();
    if (heldLogin) setConnected(false);
    if (connectWaits) connectPastCable();
}

// --- Bluetooth LE link -----------------------------------------------------------------------

void Client::startBluetooth() {
    bluetoothReconnectCount_ = 0;
    startBluetoothWithConnect();
}

void Client::startBluetoothWithConnect() {
    if (!bluetooth_.ensure(weak_from_this())) return;
    if (!bluetooth_.hasSubscriber()) bluetooth_.connectivity()->startBluetooth();
}

void Client::retryBluetooth() { startBluetoothWithConnect(); }

void Client::stopBluetooth() {
    cancel(kCallRetryBluetooth);
    if (auto* link = bluetooth_.connectivity()) link->stopBluetooth();
}

void Client::setPreferredConnectionBT(bool primary) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setBool(primary, ClientSettings::kBluetoothIsPrimaryConnection);
    settings_.connectWithBluetooth = primary;
}

void Client::setBluetoothConnected(bool connected, bool isPrimaryConnection) {
    auto* link = bluetooth_.connectivity();
    if (!link) return;
    link->setConnected(connected);
    link->setPrimaryConnection(isPrimaryConnection);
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
    if (settings_.connectWithBluetooth && bluetooth_.connectivity()) bluetooth_.connectivity()->setPrimaryConnection(true);
}

void Client::bluetoothFailedToConnect() {
    stopBluetooth();
    // A side link that failed to start is no logout of the link in use.
    if (!isConnected_) reportConnectionStatus(ConnectionStatus::None);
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
    // A primary link has no login: what waited for a link goes as soon as it is there.
    if (isPrimaryBluetooth()) sendHeldRecords();
    if (auto delegate = delegate_.lock()) delegate->bluetoothUpdatedSubscribers();
}

void Client::bluetoothGotMessage(const std::string& record) { processCommand(record); }

} // namespace trevlin
