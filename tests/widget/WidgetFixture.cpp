#include "tests/widget/WidgetFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "platform/dispatch/RunLoop.h"
#include "platform/values/Text.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TestImages.h"
#include "widget/WidgetConnection.h"
#include "widget/WidgetMediaState.h"

namespace trevlin::widget::test {

void RecordingDisplay::didConnect(bool connected, const std::optional<std::string>& message,
                                  const std::optional<std::string>& details) {
    if (connected) {
        calls.push_back("connected");
        return;
    }
    calls.push_back("status " + message.value_or("-") + " | " + details.value_or("-"));
}

bool RecordingDisplay::saw(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

WidgetServiceFinderFactory ScriptedFinder::factory(const std::shared_ptr<Log>& log) {
    return [log] { return std::make_unique<ScriptedFinder>(log); };
}

void ScriptedFinder::resolve(const pf::DnsSdService& service, pf::TimeInterval timeout) {
    log_->calls.push_back("resolve " + service.name + " " + pf::formatC("%.1f", timeout));
}

pf::DnsSdService serviceNamed(const std::string& name) { return {name, "_mobileremote._tcp", "local"}; }

pf::DnsSdResolvedService resolvedAt(const std::string& name, std::uint16_t port) {
    pf::DnsSdResolvedService resolved;
    resolved.service = serviceNamed(name);
    resolved.hostName = "localhost";
    resolved.port = port;
    resolved.addresses = {pf::SocketAddress::loopbackIPv4(port)};
    return resolved;
}

namespace {

int listenOn(std::uint16_t port, std::uint16_t& bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        throw std::runtime_error("the loopback peer cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    return fd;
}

} // namespace

LoopbackPeer::LoopbackPeer() : LoopbackPeer(0) {}

LoopbackPeer::LoopbackPeer(std::uint16_t port) { listener_ = listenOn(port, port_); }

LoopbackPeer::~LoopbackPeer() {
    close();
    for (const int fd : earlier_) ::close(fd);
    ::close(listener_);
}

bool LoopbackPeer::accept() {
    int fd = -1;
    const bool ok = pf::test::pumpUntil([&] {
        fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return fd >= 0;
    });
    if (!ok) return false;
    if (current_ >= 0) earlier_.push_back(current_);
    current_ = fd;
    buffer_.clear();
    atEnd_ = false;
    return true;
}

bool LoopbackPeer::waitForPending() {
    const auto limit = std::chrono::steady_clock::now() + pf::test::kPeerWait;
    pollfd listener{listener_, POLLIN, 0};
    while (::poll(&listener, 1, 0) == 0) {
        if (std::chrono::steady_clock::now() > limit) return false;
        pf::RunLoop::main().runOnce(std::chrono::milliseconds(10));
    }
    return true;
}

bool LoopbackPeer::readSome() {
    if (current_ < 0 || atEnd_) return false;
    char bytes[4096];
    const auto n = ::read(current_, bytes, sizeof bytes);
    if (n > 0) {
        buffer_.append(bytes, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) atEnd_ = true;
    return false;
}

std::optional<LoopbackPeer::Record> LoopbackPeer::nextRecord() {
    std::size_t end = std::string::npos;
    pf::test::pumpUntil([&] {
        // All that waits: a full socket's worth comes in far more than one read.
        while (readSome()) {}
        end = buffer_.find('\x04');
        return end != std::string::npos || atEnd_;
    });
    if (end == std::string::npos) return std::nullopt;
    Record fields;
    std::string field;
    for (const char c : buffer_.substr(0, end)) {
        if (c == '\x1e') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    buffer_.erase(0, end + 1);
    return fields;
}

bool LoopbackPeer::waitForEnd() {
    return pf::test::pumpUntil([&] {
        while (readSome()) {}
        return atEnd_;
    });
}

bool LoopbackPeer::endedEarlier(std::size_t index) {
    if (index >= earlier_.size()) return false;
    const int fd = earlier_[index];
    return pf::test::pumpUntil([fd] {
        char byte;
        const auto n = ::read(fd, &byte, 1);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    });
}

void LoopbackPeer::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(current_, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (errno != EAGAIN) throw std::runtime_error("the loopback peer cannot write");
    }
}

std::size_t LoopbackPeer::sendSome(std::string_view bytes) {
    if (current_ < 0) return 0;
    const auto n = ::send(current_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void LoopbackPeer::sendRecord(const Record& fields) {
    std::string bytes;
    for (std::size_t i = 0; i < fields.size(); ++i) bytes += (i ? "\x1e" : "") + fields[i];
    send(bytes + '\x04');
}

bool LoopbackPeer::sendUntil(std::string_view bytes, const std::function<bool()>& done) {
    std::size_t sent = 0;
    return pf::test::pumpUntil([&] {
        if (sent < bytes.size()) sent += sendSome(bytes.substr(sent));
        return sent == bytes.size() && done();
    });
}

void LoopbackPeer::reset() {
    if (current_ < 0) return;
    linger hard{1, 0};
    ::setsockopt(current_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

void LoopbackPeer::close() {
    if (current_ >= 0) ::close(current_);
    current_ = -1;
}

std::uint16_t refusedPort() {
    std::uint16_t port = 0;
    ::close(listenOn(0, port));
    return port;
}

} // namespace trevlin::widget::test

namespace trevlin::widget::test {

void sendIconsPastTheirBytes(LoopbackPeer& peer, const std::function<bool(const std::string&)>& held,
                             const std::string& replaced) {
    const std::size_t most = WidgetMediaState::kMaxIconBytes;
    const auto item = [](const std::string& key, std::size_t bytes, char fill) {
        return "App\x1f" + key + "\x1f" + pf::test::base64(pf::Data(bytes, static_cast<std::uint8_t>(fill)));
    };
    const auto record = [](const std::vector<std::string>& items) {
        std::string out = "APPICON\x1e";
        for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "\x1d" : "") + items[i];
        return out + '\x04';
    };
    pf::test::LogCapture log;

    ASSERT_TRUE(peer.sendUntil(record({item("over", most + 1, 'o'), item("k0", most, 'a')}), [&] { return held("k0"); }));
    EXPECT_FALSE(held("over"));
    EXPECT_TRUE(log.contains("Application icons refused: 1 over the " + std::to_string(most) + " bytes an icon may take"));

    // As many icons a little under the largest as the bytes held in all take, leaving room for
    // a small one but not for the largest; a record within the receive cap at a time, and as
    // each decodes on a worker of its own, the next goes once the last is held.
    const std::size_t filler = most - 1000;
    const std::size_t fit = WidgetMediaState::kMaxIconBytesHeld / filler;
    const std::size_t perRecord = WidgetConnection::kReceiveLimit / (most * 4 / 3 + 64);
    for (std::size_t from = 1; from < fit; from += perRecord) {
        const std::size_t end = std::min(from + perRecord, fit);
        std::vector<std::string> items;
        for (std::size_t i = from; i < end; ++i) items.push_back(item("k" + std::to_string(i), filler, 'a'));
        const std::string last = "k" + std::to_string(end - 1);
        ASSERT_TRUE(peer.sendUntil(record(items), [&] { return held(last); })) << last;
    }
    const std::string pastBytes =
        "Application icons refused: 1 past the " + std::to_string(WidgetMediaState::kMaxIconBytesHeld) + " bytes held in all";
    EXPECT_FALSE(log.contains(pastBytes));
    const std::string next = "k" + std::to_string(fit);
    ASSERT_TRUE(peer.sendUntil(record({item(next, most, 'a'), item("small", 1000, 's'), item(replaced, most, 'b')}),
                               [&] { return log.contains(pastBytes); }));
    EXPECT_FALSE(held(next));
    EXPECT_TRUE(held("small"));
    EXPECT_TRUE(held(replaced));
}

} // namespace trevlin::widget::test
