/*
 * Writes socket delegate callbacks down as text lines and runs a Python script as the other end of
 * a connection. Callbacks that leave a line go through one function, which stores it and then
 * calls the test's hook, so a test can look for a line, wait for it while the loop runs, or act on
 * the socket from inside the callback. Time-out callbacks take their answers from queues filled
 * beforehand. The peer gets its steps as program arguments and is observed through its output
 * lines and exit status.
 */
#include "tests/socket/SocketTestSupport.h"

#include <chrono>
#include <cstdio>

#include "tests/support/RunUntil.h"

namespace trevlin::test {

using namespace std::chrono_literals;

namespace {
// %g drops trailing zeros, so 1.0 becomes "1" and 0.25 stays "0.25", where std::to_string would
// give "1.000000".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}
} // namespace

std::string text(const pf::Data& data) { return pf::stringFromData(data); }

// Compares whole lines from the start of the record, so "read 1" does not match "read 1 abc", and
// a line written down before waitFor was called satisfies it at once.
bool Recorder::has(const std::string& line) const {
    for (const auto& event : events) {
        if (event == line) return true;
    }
    return false;
}

bool Recorder::waitFor(const std::string& line) {
    return pf::test::runUntil([&] { return has(line); }, 10s);
}

void Recorder::add(LoopSocket& sock, const std::string& line) {
    // Stored before the hook runs, so the hook already finds the line with has(), and lines from
    // callbacks the hook sets off come after it.
    events.push_back(line);
    if (onEvent) onEvent(sock, line);
}

void Recorder::onSocketDidAcceptNewSocket(LoopSocket& sock, const std::shared_ptr<LoopSocket>& newSocket) {
    // The shared pointer is kept before the event goes out, so a hook reacting to "accept" finds
    // the new socket at accepted.back().
    accepted.push_back(newSocket);
    add(sock, "accept");
}

bool Recorder::onSocketWillConnect(LoopSocket&) { return acceptConnections; }

void Recorder::onSocketDidConnectToHostPort(LoopSocket& sock, const std::string& host, std::uint16_t) {
    add(sock, "connect " + host);
}

void Recorder::onSocketDidReadDataWithTag(LoopSocket& sock, std::span<const std::uint8_t> data, std::int32_t tag) {
    add(sock, "read " + std::to_string(tag) + " " + std::string(data.begin(), data.end()));
}

void Recorder::onSocketDidReadPartialDataOfLengthTag(LoopSocket& sock, std::uint32_t length, std::int32_t tag) {
    add(sock, "partial-read " + std::to_string(tag) + " " + std::to_string(length));
}

double Recorder::onSocketShouldTimeoutReadWithTagElapsedBytesDone(LoopSocket& sock, std::int32_t tag, double elapsed,
                                                                  std::uint32_t length) {
    add(sock, "read-timeout " + std::to_string(tag) + " " + number(elapsed) + " " + std::to_string(length));
    // Each time-out uses up one answer: with 2 and 3 queued, the first two return 2 and 3, and
    // later ones return 0.
    if (readExtensions.empty()) return 0.0;
    const double answer = readExtensions.front();
    readExtensions.pop_front();
    return answer;
}

void Recorder::onSocketDidWriteDataWithTag(LoopSocket& sock, std::int32_t tag) {
    add(sock, "wrote " + std::to_string(tag));
}

void Recorder::onSocketDidWritePartialDataOfLengthTag(LoopSocket& sock, std::uint32_t, std::int32_t tag) {
    const std::string line = "partial-write " + std::to_string(tag);
    // With the byte count left out, a second partial write for tag 7 finds "partial-write 7"
    // already there; it adds no line and does not run the hook either.
    if (!has(line)) add(sock, line);
}

double Recorder::onSocketShouldTimeoutWriteWithTagElapsedBytesDone(LoopSocket& sock, std::int32_t tag, double elapsed,
                                                                   std::uint32_t length) {
    // The byte count becomes "some" or "none", because how much a socket takes before it stalls
    // depends on buffer sizes.
    add(sock, "write-timeout " + std::to_string(tag) + " " + number(elapsed) + " " + (length > 0 ? "some" : "none"));
    if (writeExtensions.empty()) return 0.0;
    const double answer = writeExtensions.front();
    writeExtensions.pop_front();
    return answer;
}

void Recorder::onSocketDidSecure(LoopSocket& sock) { add(sock, "secure"); }

void Recorder::onSocketWillDisconnectWithError(LoopSocket& sock, const std::optional<pf::Error>& error) {
    // Both fields are filled before add(), so a hook acting on the "will-disconnect" line can
    // already read them.
    unreadAtDisconnect = sock.unreadData();
    disconnectError = error;
    add(sock, error ? "will-disconnect " + error->domain() + " " + std::to_string(error->code()) : "will-disconnect nil");
}

void Recorder::onSocketDidDisconnect(LoopSocket& sock) { add(sock, "disconnect"); }

Peer::Peer(const std::vector<std::string>& argv)
    : child_(argv, pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit) {}

std::unique_ptr<Peer> Peer::listen(const std::string& host, const std::vector<std::string>& steps) {
    std::vector<std::string> argv{"python3", TREVLIN_SOCKET_PEER, "--listen", host};
    argv.insert(argv.end(), steps.begin(), steps.end());
    auto peer = std::make_unique<Peer>(argv);
    // Blocks until the peer reports its port, so a caller can connect right after this returns.
    // "port 40123" yields 40123 from position 5, the length of "port "; without such a line the
    // port stays 0.
    const std::string line = peer->line("port ");
    if (line.size() > 5) peer->port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    return peer;
}

std::unique_ptr<Peer> Peer::connect(const std::string& host, std::uint16_t port, const std::vector<std::string>& steps) {
    // A host with a colon is an IPv6 address and needs brackets to set it apart from the port:
    // "::1" and 8080 give "[::1]:8080".
    const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    std::vector<std::string> argv{"python3", TREVLIN_SOCKET_PEER, "--connect", where};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return std::make_unique<Peer>(argv);
}

// Earlier lines are consumed on the way to the match, so ask for lines in the order the peer
// prints them.
std::string Peer::line(const std::string& fragment) {
    return child_.waitForLine(pf::test::ChildProcess::Stream::Out, fragment, 10s).value_or("");
}

int Peer::exitStatus() { return child_.waitForExit(10s).value_or(-1); }

} // namespace trevlin::test
