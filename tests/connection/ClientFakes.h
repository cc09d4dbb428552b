/*
 * Calls from the Client end in public fields and counters that a test reads afterwards. In the
 * other direction a test sets the flags a fake answers with, such as accepted or subscriber, and
 * then calls the Client's matching event itself, because changing a flag reports nothing. The flag
 * goes first, so that it already holds if the Client asks for it while handling the event. Back
 * references to the Client are weak, since the Client is handed these objects and strong ones
 * could keep both alive.
 */
#pragma once
// Test stand-ins for what the Client plugs into: a recording alert presenter, a protocol
// handler that answers the login reply as the real handler does, a delegate that records
// status reports, and fakes of the USB channel, the Bluetooth LE link and the DNS-SD browser
// that tests drive by hand. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/AlertPresenter.h"
#include "Classes/connection/BluetoothConnectivity.h"
#include "Classes/connection/Client.h"
#include "Classes/connection/ClientDelegate.h"
#include "Classes/connection/ProtocolHandler.h"
#include "Classes/connection/ServiceBrowser.h"
#include "Classes/connection/USBConnectivity.h"

namespace trevlin::test {

class FakeAlertPresenter final : public AlertPresenter {
public:
    // Keeps the answer callback with the request, so that a test can press a button long after
    // present() has returned.
    struct Shown {
        AlertRequest request;
        AlertId id;
        Answer answer;
        bool dismissed = false;
    };

    AlertId present(const AlertRequest& request, Answer answered) override {
        shown.push_back({request, ++lastId_, std::move(answered)});
        return lastId_;
    }
    void dismiss(AlertId alert) override {
        // A dismissed alert is marked and not erased, so the indexes given to press() stay valid.
        // An unknown id changes nothing.
        for (auto& s : shown) {
            if (s.id == alert) s.dismissed = true;
        }
    }
    // Presses a button of the alert shown `index`-th.
    void press(std::size_t index, int button) { shown.at(index).answer(button); }

    std::vector<Shown> shown;

private:
    AlertId lastId_ = 0;
};

// Answers "CONNECTED" as the protocol handler does: names and type on the Client, then
// logged in; a refusal logs out and drops the link.
class RecordingHandler final : public ProtocolHandler {
public:
    void processCommand(const std::string& text) override;
    void setConnected(bool connected) override { connectedCalls.push_back(connected); }

    // Has to be set once the Client exists, as the fixture does in makeClient; until then
    // processCommand only notes the records.
    std::weak_ptr<Client> client;
    std::vector<std::string> records;
    std::vector<bool> connectedCalls;
};

// Statuses are kept in the order reported, repeats included, so a test can check the whole course:
// a plain login leaves {2, 1}, 2 while connecting and 1 once logged in. A 0 among them shows a
// logout, even a brief one.
class RecordingDelegate final : public ClientDelegate {
public:
    void connectionDidUpdateStatus(int status) override { connectionStatus.push_back(status); }
    void bonjourDidUpdateStatus(int status) override { bonjourStatus.push_back(status); }
    void bonjourDidUpdateServices() override { ++servicesUpdates; }
    void bluetoothUpdatedSubscribers() override { ++subscriberUpdates; }

    std::vector<int> connectionStatus;
    std::vector<int> bonjourStatus;
    int servicesUpdates = 0;
    int subscriberUpdates = 0;
};

class FakeUSB final : public USBConnectivity {
public:
    void setDelegate(std::weak_ptr<USBConnectivityDelegate> d) override { delegate = std::move(d); }
    void startUSBConnectivity() override { ++starts; }
    // Clears both flags at once but does not tell the delegate; a test that wants the end of the
    // connection reported calls the Client itself.
    void stopUSBConnectivity() override {
        ++stops;
        connected = false;
        accepted = false;
    }
    void sendUSBMessage(const std::string& record) override { sent.push_back(record); }
    bool isConnected() const override { return connected; }
    bool hasConnection() const override { return accepted; }

    std::weak_ptr<USBConnectivityDelegate> delegate;
    bool connected = false;
    bool accepted = false;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> sent;
};

class FakeBluetooth final : public BluetoothConnectivity {
public:
    void setDelegate(std::weak_ptr<BluetoothConnectivityDelegate> d) override { delegate = std::move(d); }
    void startBluetooth() override { ++starts; }
    // Only counts: unlike the USB fake, the flags stay as they were until the Client or the test
    // changes them.
    void stopBluetooth() override { ++stops; }
    void sendMessage(const std::string& record) override { sent.push_back(record); }
    void setPrimaryConnection(bool p) override { primary = p; }
    void setConnected(bool c) override { connected = c; }
    bool isConnected() const override { return connected; }
    bool isConnectedAndPrimary() const override { return connected && primary; }
    bool hasSubscriber() const override { return subscriber; }
    std::string getServerName() const override { return serverName; }

    std::weak_ptr<BluetoothConnectivityDelegate> delegate;
    bool connected = false;
    bool primary = false;
    bool subscriber = false;
    std::string serverName;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> sent;
};

class FakeServiceBrowser final : public ServiceBrowser {
public:
    void setDelegate(std::weak_ptr<ServiceBrowserDelegate> d) override { delegate = std::move(d); }
    void startBrowsing(const std::string& t, const std::string&, bool p2p) override {
        browsing = true;
        type = t;
        includePeerToPeer = p2p;
    }
    void stopBrowsing() override { browsing = false; }
    // Notes the name and answers nothing. The resolve stays open until the test calls resolveTo or
    // failResolve, and neither takes the name off the list: that happens only when the Client
    // stops the resolve.
    void resolve(const pf::DnsSdService& service) override { resolving.push_back(service.name); }
    // Removes each entry of that name, so a service resolved twice is gone after one stop; a name
    // not listed is no error.
    void stopResolve(const pf::DnsSdService& service) override { std::erase(resolving, service.name); }
    void stopAllResolves() override { resolving.clear(); }

    // Drive the delegate as a browse would.
    void find(const std::string& name, bool moreComing = false);
    void resolveTo(const std::string& name, std::uint16_t port, const pf::Data& txt = {});
    void failResolve(const std::string& name);

    std::weak_ptr<ServiceBrowserDelegate> delegate;
    bool browsing = false;
    bool includePeerToPeer = false;
    std::string type;
    std::vector<std::string> resolving;
};

pf::DnsSdService service(const std::string& name);

} // namespace trevlin::test
