#include "apps/trevlin/host/PenControl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "apps/host/StopSignals.h"

namespace trevlin::host {

namespace {
// The pen's input characteristic.
constexpr const char* kPenInput = "2A5A";
constexpr std::size_t kReportSize = 8;

// A control-language word standing for exactly these bytes.
std::string quoted(const std::string& bytes) {
    std::string word = "\"";
    for (const unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7f || c == '\\' || c == '"') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            word += escaped;
        } else {
            word.push_back(static_cast<char>(c));
        }
    }
    return word + "\"";
}
} // namespace

PenControl::~PenControl() { disconnect(); }

std::string PenControl::report(std::uint16_t raw, std::uint8_t buttons) {
    std::string bytes(kReportSize, '\0');
    const std::uint32_t word = static_cast<std::uint32_t>(raw & 0x7ff) << 21;
    bytes[0] = static_cast<char>(word >> 24);
    bytes[1] = static_cast<char>(((word >> 16) & 0xe0) | (buttons & 0x03));
    return bytes;
}

std::optional<std::string> PenControl::setPressure(Kind kind, std::uint16_t raw) {
    const bool wasDown = pressure_ > 0;
    pressure_ = raw > kFullPressure ? kFullPressure : raw;
    if (kind == Kind::Quill) return notifyReport();
    // The firmware tells the tip's contact apart from the force on it.
    if (pressure_ > 0 && !wasDown) {
        if (auto problem = kestrelInput("tip", 1)) return problem;
    }
    if (auto problem = kestrelInput("pressure", kestrelPressure(pressure_))) return problem;
    if (pressure_ == 0 && wasDown) return kestrelInput("tip", 0);
    return std::nullopt;
}

std::optional<std::string> PenControl::setButton(Kind kind, int index, bool down) {
    const std::uint8_t bit = index == 1 ? 0x01 : 0x02;
    buttons_ = down ? (buttons_ | bit) : (buttons_ & ~bit);
    return kind == Kind::Quill ? notifyReport() : kestrelInput("buttons", buttons_);
}

std::optional<std::string> PenControl::kestrelInput(const char* what, unsigned value) {
    return command(std::string("input ") + what + " " + std::to_string(value));
}

std::optional<std::string> PenControl::notifyReport() {
    return command(std::string("notify ") + kPenInput + " " + quoted(report(pressure_, buttons_)));
}

std::optional<std::string> PenControl::awaitFrame(const std::string& pattern) {
    // The simulator answers by itself when its wait runs out; the margin is for its answer.
    return command("wait -t " + std::to_string(kFrameWait) + " " + pattern, kFrameWait + 10);
}

std::optional<std::string> PenControl::connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) return "the pen's control path is too long: " + path_;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        const std::string reason = std::strerror(errno);
        disconnect();
        return "no pen at " + path_ + ": " + reason;
    }
    // A simulator whose queue of connections is full holds a connect until it accepts one.
    // Waiting in slices lets a stop signal end it even when another thread took the signal,
    // and the answer time bounds it.
    const timeval slice{0, 100 * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(answerTime_);
    for (;;) {
        pollfd stop{StopSignals::pendingFd(), POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0) {
            disconnect();
            return "interrupted";
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        const int error = errno;
        if (error != EAGAIN && error != EINTR) {
            disconnect();
            return "no pen at " + path_ + ": " + std::strerror(error);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            disconnect();
            return "the pen at " + path_ + " took no connection in " + std::to_string(answerTime_) +
                   " s: its queue of connections stays full";
        }
    }
    // Sends wait as long as they take, as before.
    const timeval none{};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return std::nullopt;
}

void PenControl::disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
    unanswered_ = 0;
}

bool PenControl::send(const std::string& out) {
    for (std::size_t sent = 0; sent < out.size();) {
        const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> PenControl::command(const std::string& line, std::optional<int> answerTime) {
    const bool reused = fd_ >= 0;
    if (!reused) {
        if (auto problem = connect()) return problem;
    }
    const std::string out = line + "\n";
    if (!send(out)) {
        // A simulator started again since the last command: its new socket takes this one.
        disconnect();
        if (!reused) return "the pen's control socket closed";
        if (auto problem = connect()) return problem;
        if (!send(out)) {
            disconnect();
            return "the pen's control socket closed";
        }
    }
    ++unanswered_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(answerTime.value_or(answerTime_));
    for (;;) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            const std::string answer = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            const bool error = answer.rfind("error", 0) == 0;
            if (answer != "ok" && !error) continue;  // a data line
            if (--unanswered_ > 0) continue;          // the end of an earlier command's answer
            if (error) return "the pen says: " + answer;
            return std::nullopt;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "the pen did not answer: " + line;
        // A stop signal that came before this wait, not only one during it, ends it.
        pollfd fds[] = {{fd_, POLLIN, 0}, {StopSignals::pendingFd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        // Only the host's stop signals have handlers: one came (Ctrl-C), and the run ends.
        if ((ready < 0 && errno == EINTR) || (ready > 0 && fds[1].revents != 0)) return "interrupted";
        if (ready < 0) return "the pen's control socket failed: " + std::string(std::strerror(errno));
        if (ready == 0) continue;
        char buffer[512];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // The next command opens the socket again.
            disconnect();
            return "the pen's control socket closed";
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace trevlin::host
