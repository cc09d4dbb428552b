#pragma once
// What the LoopSocket tests share: a delegate that writes every callback down as one line
// and can act inside chosen callbacks, and the scripted Python peer (peer.py) as a child.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/socket/LoopSocket.h"
#include "tests/support/DesktopSim.h"

namespace trevlin::test {

// Lines: "accept", "connect <host>", "read <tag> <bytes>", "partial-read <tag> <count>",
// "read-timeout <tag> <elapsed> <bytesDone>", "wrote <tag>", "partial-write <tag>",
// "write-timeout <tag> <elapsed> <bytesDone>", "secure", "will-disconnect nil" or
// "will-disconnect <domain> <code>", "disconnect". Partial writes are written down once per
// write, however often they come.
class Recorder final : public LoopSocketDelegate {
public:
    std::vector<std::string> events;
    // Runs after each line is written down, with the socket concerned.
    std::function<void(LoopSocket&, const std::string&)> onEvent;
    bool acceptConnections = true;
    std::deque<double> readExtensions;   // answers to read time-outs, then 0
    std::deque<double> writeExtensions;  // answers to write time-outs, then 0
    std::vector<std::shared_ptr<LoopSocket>> accepted;
    std::optional<pf::Data> unreadAtDisconnect;
    std::optional<pf::Error> disconnectError;

    bool has(const std::string& line) const;
    // Runs the main loop until `line` has been written down (or 10 s have passed).
    bool waitFor(const std::string& line);

    void onSocketDidAcceptNewSocket(LoopSocket& sock, const std::shared_ptr<LoopSocket>& newSocket) override;
    bool onSocketWillConnect(LoopSocket& sock) override;
    void onSocketDidConnectToHostPort(LoopSocket& sock, const std::string& host, std::uint16_t port) override;
    void onSocketDidReadDataWithTag(LoopSocket& sock, std::span<const std::uint8_t> data, std::int32_t tag) override;
    void onSocketDidReadPartialDataOfLengthTag(LoopSocket& sock, std::uint32_t length, std::int32_t tag) override;
    double onSocketShouldTimeoutReadWithTagElapsedBytesDone(LoopSocket& sock, std::int32_t tag, double elapsed,
                                                            std::uint32_t length) override;
    void onSocketDidWriteDataWithTag(LoopSocket& sock, std::int32_t tag) override;
    void onSocketDidWritePartialDataOfLengthTag(LoopSocket& sock, std::uint32_t length, std::int32_t tag) override;
    double onSocketShouldTimeoutWriteWithTagElapsedBytesDone(LoopSocket& sock, std::int32_t tag, double elapsed,
                                                             std::uint32_t length) override;
    void onSocketDidSecure(LoopSocket& sock) override;
    void onSocketWillDisconnectWithError(LoopSocket& sock, const std::optional<pf::Error>& error) override;
    void onSocketDidDisconnect(LoopSocket& sock) override;

private:
    void add(LoopSocket& sock, const std::string& line);
};

// peer.py as a child process with its output captured.
class Peer final {
public:
    // Listens on `host` ("127.0.0.1", "::1") and runs `steps` on the first connection.
    static std::unique_ptr<Peer> listen(const std::string& host, const std::vector<std::string>& steps);
    // Connects to host:port and runs `steps`.
    static std::unique_ptr<Peer> connect(const std::string& host, std::uint16_t port,
                                         const std::vector<std::string>& steps);

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    // The first output line containing `fragment` (10 s at most); empty when none came.
    std::string line(const std::string& fragment);
    // The exit status once the peer has ended (10 s at most); -1 when it did not.
    int exitStatus();

    explicit Peer(const std::vector<std::string>& argv);

private:
    pf::test::ChildProcess child_;
    std::uint16_t port_ = 0;
};

std::string text(const pf::Data& data);

} // namespace trevlin::test
