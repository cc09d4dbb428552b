/*
 * Listens on a loopback port and serves connections one after another on a single thread, looking
 * up each request's path in a map fixed at construction. The destructor stops that thread through
 * a pipe watched by both poll calls; the byte is never read, so the pipe stays readable and ends a
 * wait inside a request as well as the accept loop. The recorded heads are shared with the test's
 * thread under a mutex.
 */
#pragma once
// A test peer for the HTTP client: answers each path with bytes written as given, so a
// status line, a field or the framing can be malformed the way a hostile server would send
// them, and keeps each request's head as it came. One request per connection, then it closes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pf::test {

class RawHttpServer final {
public:
    // The port is left at zero, so the system picks a free one at bind, and getsockname then
    // writes it back into the address. The thread starts last because it uses the socket and the
    // pipe at once.
    explicit RawHttpServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
            throw std::runtime_error("raw server cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawHttpServer() {
        (void)!::write(stopPipe_[1], "x", 1);
        // Joined before the descriptors are closed, so the thread never polls a closed one.
        thread_.join();
        ::close(listenFd_);
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requestHeads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    void run() {
        for (;;) {
            pollfd fds[] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            // The pipe is checked before accepting, so a stop wins over a waiting connection.
            if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
            const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            serve(connection);
            ::close(connection);
        }
    }

    void serve(int connection) {
        std::string head;
        // One limit for the whole head, not for each read. A peer that is too slow is dropped with
        // no answer and no recorded head.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (head.find("\r\n\r\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fds[] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0 || fds[1].revents) return;
            char buffer[4096];
            const auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        {
            // Recorded before the answer is sent, so a client that has its response will find its
            // request in the list.
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        // For "GET /300 HTTP/1.1" the first space is at 3, so the path starts at 4 and runs to the
        // space at 8: "/300".
        const auto pathStart = head.find(' ') + 1;
        const auto path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
        const auto answer = answers_.find(path);
        const std::string bytes = answer != answers_.end() ? answer->second
                                                           : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_WR);
    }

    const std::map<std::string, std::string> answers_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

} // namespace pf::test
