/*
 * Talks to a simulator over a Unix stream socket, one request at a time. A command line, usually
 * put together by line() and quote(), goes out through command(), which then gathers data lines
 * until the closing "ok". Received bytes wait in a buffer that outlives the call, because a read
 * can end in the middle of a line. The data lines come back still escaped, and fields() splits and
 * decodes them.
 */
#include "tests/support/SimControl.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/support/ChildProcess.h"

namespace pf::test {
namespace {

// Turns each \xHH into its byte and copies the rest as it stands: the four characters \x09 become
// one tab. A backslash sequence too short to hold two digits is kept literally, while digits that
// are not hexadecimal make std::stoi throw.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Reads errno, so it belongs directly after the call that failed.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

} // namespace

SimControl::~SimControl() { close(); }

bool SimControl::connect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Closing the socket may change errno, which the caller is promised from the failed
        // connect.
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    fd_ = fd;
    return true;
}

void SimControl::close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the descriptor makes a second close harmless, such as the destructor's after an
    // explicit one.
    fd_ = -1;
}

std::vector<std::string> SimControl::command(const std::string& who, const std::string& line,
                                             std::chrono::milliseconds timeout) {
    if (fd_ < 0) throw std::runtime_error(who + " has ended");
    const std::string request = line + "\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        // A stream socket may take only part of the request, so the loop goes on from what was
        // sent. MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that
        // would end the test process.
        const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR) fail("send to " + who);
        if (n > 0) sent += static_cast<std::size_t>(n);
    }

    // One deadline covers the whole answer, so data lines that keep arriving do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> data;
    for (;;) {
        std::size_t newline;
        while ((newline = buffer_.find('\n')) != std::string::npos) {
            std::string answer = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            if (answer.rfind("= ", 0) == 0) {
                data.push_back(answer.substr(2));
            } else if (answer == "ok") {
                return data;
            } else {
                throw std::runtime_error(who + ": " + answer);
            }
        }
        if (!pollReadable(fd_, deadline)) throw std::runtime_error(who + ": no answer to: " + line);
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0) throw std::runtime_error(who + ": control socket closed");
        if (n < 0 && errno != EINTR) fail("recv from " + who);
        if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string SimControl::quote(const std::string& bytes) {
    std::string word = "\"";
    for (const unsigned char c : bytes) {
        // Through unsigned char, bytes from 0x80 up format as two digits, without sign extension.
        // The quote and backslash are escaped too, so a"b becomes "a\x22b" and the word cannot end
        // early.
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

std::string SimControl::line(const std::string& verb, const std::vector<std::string>& words) {
    std::string out = verb;
    for (const auto& word : words) out += " " + quote(word);
    return out;
}

std::vector<std::string> SimControl::fields(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        // Splitting comes before unescaping, so a tab sent as \x09 stays inside its field. Without
        // a further tab the length is huge and substr takes the rest; an empty line gives one
        // empty field.
        parts.push_back(unescape(line.substr(start, tab - start)));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

} // namespace pf::test
