#pragma once
// What the QueueSocket tests share: a delegate that writes each call down as one line, and
// the scripted Python peer (tests/socket/peer.py) as a child process.

#include <algorithm>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/values/Data.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunUntil.h"
#include "widget/socket/QueueSocket.h"

namespace trevlin::qtest {

using namespace std::chrono_literals;

inline std::string text(const pf::Data& data) { return pf::stringFromData(data); }

// Writes each delegate call down as one line.
class Recorder final : public QueueSocketDelegate {
public:
    // Manual trust: when set, gives the verdict (none: held back, see lastTrustHandler); when
    // not set, the delegate evaluates no trust.
    std::function<std::optional<bool>(const pf::TlsPeerTrust&)> judge;
    std::function<void(bool)> lastTrustHandler;

    bool evaluatesTrust() const override { return static_cast<bool>(judge); }
    void socketDidReceiveTrust(const QueueSocketRef&, const std::shared_ptr<pf::TlsPeerTrust>& trust,
                               const std::function<void(bool)>& handler) override {
        events.push_back("trust " + trust->subject());
        lastTrustHandler = handler;
        if (const auto verdict = judge ? judge(*trust) : std::nullopt) handler(*verdict);
    }
    void socketDidSecure(const QueueSocketRef&) override { events.push_back("secure"); }
    std::vector<std::string> events;
    std::vector<QueueSocketRef> accepted;
    std::optional<pf::Error> disconnectError;
    std::deque<double> readExtensions, writeExtensions;  // answers to time-outs, then 0

    bool has(const std::string& line) const { return std::find(events.begin(), events.end(), line) != events.end(); }
    // A generous deadline: TLS handshakes and megabyte bursts under the sanitizers, with the
    // whole suite running beside them, can take many seconds; a passing run never waits it out.
    bool waitFor(const std::string& line) {
        return pf::test::pumpUntil([&] { return has(line); }, 30s);
    }

    // Every report `socket` has made so far has reached the delegate: the socket queue is
    // passed first (what it posts goes to the main queue), then a marker on the main queue.
    static void settle(const QueueSocketRef& socket) {
        socket->performBlock([] {});
        bool reached = false;
        pf::DispatchQueue::main()->async([&reached] { reached = true; });
        pf::test::pumpUntil([&reached] { return reached; });
    }

    // A disconnect report of any kind after the first `mark` events: a close already under way
    // reports its own error, not the one asked for or the one for being destroyed.
    bool waitForDisconnectAfter(std::size_t mark) {
        return pf::test::pumpUntil(
            [&] {
                return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(mark), events.end(),
                                   [](const std::string& e) { return e.starts_with("disconnect"); });
            },
            30s);
    }

    void socketDidAcceptNewSocket(const QueueSocketRef&, const QueueSocketRef& child) override {
        accepted.push_back(child);
        events.push_back("accept");
    }
    void socketDidConnectToHost(const QueueSocketRef&, const std::string& host, std::uint16_t) override {
        events.push_back("connect " + host);
    }
    void socketDidReadData(const QueueSocketRef&, const pf::Data& data, long tag) override {
        events.push_back("read " + std::to_string(tag) + " " + text(data));
    }
    void socketDidReadPartialData(const QueueSocketRef&, std::size_t length, long tag) override {
        events.push_back("partial-read " + std::to_string(tag) + " " + std::to_string(length));
    }
    double socketShouldTimeoutRead(const QueueSocketRef&, long tag, double elapsed, std::size_t done) override {
        events.push_back("read-timeout " + std::to_string(tag) + " " + std::to_string(int(elapsed)) + " " +
                         std::to_string(done));
        return next(readExtensions);
    }
    void socketDidWriteData(const QueueSocketRef&, long tag) override { events.push_back("wrote " + std::to_string(tag)); }
    void socketDidWritePartialData(const QueueSocketRef&, std::size_t, long tag) override {
        const std::string line = "partial-write " + std::to_string(tag);
        if (!has(line)) events.push_back(line);
    }
    double socketShouldTimeoutWrite(const QueueSocketRef&, long tag, double elapsed, std::size_t) override {
        events.push_back("write-timeout " + std::to_string(tag) + " " + std::to_string(int(elapsed)));
        return next(writeExtensions);
    }
    void socketDidCloseReadStream(const QueueSocketRef&) override { events.push_back("read-closed"); }
    void socketDidDisconnect(const QueueSocketRef& sock, const std::optional<pf::Error>& error) override {
        disconnectError = error;
        std::string line = sock ? "disconnect" : "disconnect (destroyed)";
        line += error ? " " + error->domain() + " " + std::to_string(error->code()) : " nil";
        events.push_back(line);
    }

private:
    static double next(std::deque<double>& answers) {
        if (answers.empty()) return 0;
        const double answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class Peer final {
public:
    static std::unique_ptr<Peer> listen(const std::string& host, const std::vector<std::string>& steps) {
        std::vector<std::string> argv{"python3", TREVLIN_SOCKET_PEER, "--listen", host};
        argv.insert(argv.end(), steps.begin(), steps.end());
        auto peer = std::make_unique<Peer>(argv);
        const std::string line = peer->line("port ");
        if (line.size() > 5) peer->port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
        return peer;
    }
    static std::unique_ptr<Peer> connect(const std::string& host, std::uint16_t port,
                                         const std::vector<std::string>& steps) {
        const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                                  std::to_string(port);
        std::vector<std::string> argv{"python3", TREVLIN_SOCKET_PEER, "--connect", where};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<Peer>(argv);
    }
    explicit Peer(const std::vector<std::string>& argv)
        : child(argv, pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit) {}

    std::string line(const std::string& fragment) {
        return child.waitForLine(pf::test::ChildProcess::Stream::Out, fragment, 60s).value_or("");
    }
    void signal() { ::kill(child.pid(), SIGUSR1); }

    pf::test::ChildProcess child;
    std::uint16_t port = 0;
};

} // namespace trevlin::qtest
