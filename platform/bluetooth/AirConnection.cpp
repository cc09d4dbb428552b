/*
 * Carries frames between a member and the hub over a UNIX stream socket, and sends one-off hub
 * commands on sockets of their own. Opening connects and says HELLO before the reader thread
 * exists; from then on the owner's thread writes while the reader blocks in recv and passes
 * decoded frames to the executor. Both threads share the socket and closing_, which tells a link
 * the owner closed from one that was lost. A failed send only shuts the socket down, so the reader
 * is the one place that reports the loss.
 */
#include "platform/bluetooth/AirConnection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/crashtime/ThreadStart.h"
#include "platform/values/Log.h"

namespace pf::air {

namespace {

// A zero timeval would mean no time-out at all, hence the floor of 1 ms. 1500 ms becomes 1 s and
// 500000 microseconds.
timeval timeoutOf(std::chrono::milliseconds limit) {
    const auto ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 1);
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

bool timedOut() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Sends (and a connect to a hub whose backlog is full) give up after `limit`.
SocketFd connectTo(const std::string& path, std::chrono::milliseconds limit) {
    sockaddr_un addr{};
    // The path is copied without its terminator, so one byte of the zeroed sun_path must stay
    // free.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return {};
    SocketFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    const timeval timeout = timeoutOf(limit);
    // Set before connect, which it bounds as well.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (timedOut()) pf::logf(LogLevel::Warning, "The air hub at %s took no connection for %lld ms", path.c_str(),
                                 static_cast<long long>(limit.count()));
        return {};
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL turns a hub that has gone into an error here instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, char* into, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        const ssize_t n = ::recv(fd, into + at, size - at, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the stream; a frame cut short there is dropped whole.
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// The next whole frame's items; nothing at the end of the link or on a malformed frame.
std::optional<Items> readFrame(int fd) {
    char header[4];
    if (!readAll(fd, header, 4)) return std::nullopt;
    const auto* u = reinterpret_cast<const unsigned char*>(header);
    const std::uint32_t n = (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
    // Checked before the body is allocated, since the length is whatever the peer sent.
    if (n > kMaxFrameBytes) return std::nullopt;
    std::string body(n, '\0');
    if (!readAll(fd, body.data(), n)) return std::nullopt;
    return decodeBody(body.data(), body.size());
}

} // namespace

std::unique_ptr<AirConnection> AirConnection::open(const std::string& path, const std::string& address,
                                                   Executor executor, FrameHandler onFrame, ClosedHandler onClosed,
                                                   std::chrono::milliseconds limit) {
    SocketFd fd = connectTo(path, limit);
    if (!fd.valid()) return nullptr;
    std::string hello;
    encodeFrame({"HELLO", "", address}, hello);
    if (!writeAll(fd.get(), hello)) return nullptr;
    return std::make_unique<AirConnection>(std::move(fd), std::move(executor), std::move(onFrame), std::move(onClosed));
}

AirConnection::AirConnection(SocketFd fd, Executor executor, FrameHandler onFrame, ClosedHandler onClosed)
    : fd_(std::move(fd)), executor_(std::move(executor)), onFrame_(std::move(onFrame)), onClosed_(std::move(onClosed)) {
    reader_ = std::thread([this] {
        threadDidStart();
        readLoop();
    });
}

AirConnection::~AirConnection() { close(); }

// Setting closing_ first keeps readLoop from reporting the owner's own close; the shutdown then
// wakes a blocked recv. The descriptor is released only after the join, so the reader cannot touch
// a number already reused. The reader thread itself must not call this: it would join itself.
void AirConnection::close() {
    if (closing_.exchange(true)) return;
    ::shutdown(fd_.get(), SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    fd_.reset();
}

bool AirConnection::send(const std::string& kind, const std::string& to, const Items& payload) {
    if (closing_.load()) return false;
    out_.clear();
    Items items;
    items.reserve(payload.size() + 2);
    items.push_back(kind);
    items.push_back(to);
    items.insert(items.end(), payload.begin(), payload.end());
    encodeFrame(items, out_);
    if (writeAll(fd_.get(), out_)) return true;
    // Part of a frame may be out: nothing sent after it could be read right, so the link ends.
    if (timedOut()) pf::logf(LogLevel::Warning, "The air hub took no frame in time; leaving the air");
    ::shutdown(fd_.get(), SHUT_RDWR);
    return false;
}

void AirConnection::readLoop() {
    while (auto items = readFrame(fd_.get())) {
        auto frame = frameFromItems(std::move(*items));
        if (!frame) break;
        // The task takes its own copy of the handler, as it may run after this connection is
        // destroyed.
        executor_([handler = onFrame_, frame = std::move(*frame)]() mutable { handler(std::move(frame)); });
    }
    if (!closing_.load()) {
        pf::logf(LogLevel::Info, "Left the air");
        executor_(onClosed_);
    }
}

bool AirConnection::command(const std::string& path, const Items& command, std::chrono::milliseconds limit) {
    SocketFd fd = connectTo(path, limit);
    if (!fd.valid()) return false;
    const timeval timeout = timeoutOf(limit);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return false;
    std::string out;
    // Process id and descriptor, as in control:4321:7, keep apart commands open at the same time.
    encodeFrame({"HELLO", "", "control:" + std::to_string(::getpid()) + ":" + std::to_string(fd.get())}, out);
    Items items{command.front(), ""};
    items.insert(items.end(), command.begin() + 1, command.end());
    encodeFrame(items, out);
    if (writeAll(fd.get(), out)) {
        // Frames other than OK are passed over; the end of the link or the time-out ends the wait.
        while (auto reply = readFrame(fd.get())) {
            if (!reply->empty() && reply->front() == "OK") return true;
        }
    }
    if (timedOut())
        pf::logf(LogLevel::Warning, "The air hub did not carry out %s within %lld ms", command.front().c_str(),
                 static_cast<long long>(limit.count()));
    return false;
}

} // namespace pf::air
