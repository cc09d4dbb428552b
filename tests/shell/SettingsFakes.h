#pragma once
// Stand-ins for the settings screens' tests: the USB channel and the Bluetooth LE link as
// switches that only remember whether they run (and what a test says they are), an options
// tab that records what the container asks of it, and a UDP listener on loopback that
// catches wake-on-LAN packets. Main thread only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/BluetoothConnectivity.h"
#include "Classes/connection/USBConnectivity.h"
#include "Classes/shell/PreferencesTab.h"
#include "platform/ui/ViewController.h"
#include "platform/values/Data.h"

namespace trevlin::test {

class SwitchedUSB final : public USBConnectivity {
public:
    void setDelegate(std::weak_ptr<USBConnectivityDelegate>) override {}
    void startUSBConnectivity() override { running = true; }
    void stopUSBConnectivity() override {
        running = false;
        connected = false;
    }
    void sendUSBMessage(const std::string&) override {}
    bool isConnected() const override { return connected; }
    bool hasConnection() const override { return connected; }
    bool running = false;
    bool connected = false;
};

class SwitchedBluetooth final : public BluetoothConnectivity {
public:
    void setDelegate(std::weak_ptr<BluetoothConnectivityDelegate>) override {}
    void startBluetooth() override { running = true; }
    void stopBluetooth() override { running = false; }
    void sendMessage(const std::string&) override {}
    void setPrimaryConnection(bool) override {}
    void setConnected(bool) override {}
    bool isConnected() const override { return false; }
    bool isConnectedAndPrimary() const override { return false; }
    bool hasSubscriber() const override { return subscriber; }
    std::string getServerName() const override { return {}; }
    bool running = false;
    bool subscriber = false;
};

class RecordingOptionsTab final : public pf::ViewController, public PreferencesTab {
public:
    void setDelegate(std::weak_ptr<PreferencesTabDelegate> d) override { delegate = std::move(d); }
    void setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> h) override { handler = std::move(h); }
    void saveSettings() override { ++saves; }
    void viewWillDisappear(bool) override { ++disappearances; }
    std::weak_ptr<PreferencesTabDelegate> delegate;
    std::weak_ptr<CorvaneProtocolHandler> handler;
    int saves = 0;
    int disappearances = 0;
};

// One UDP socket on 127.0.0.1 with a port of its own.
class UdpListener final {
public:
    UdpListener() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpListener() { ::close(fd_); }
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    std::uint16_t port() const { return port_; }
    // The next datagram that has arrived, if any.
    std::optional<std::vector<std::uint8_t>> receive() {
        std::vector<std::uint8_t> bytes(2048);
        const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (n < 0) return std::nullopt;
        bytes.resize(static_cast<std::size_t>(n));
        return bytes;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace trevlin::test
