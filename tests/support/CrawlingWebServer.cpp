/*
 * Serves one connection on a loopback port from a thread of its own: it reads up to the blank line
 * that ends the request header, answers with a header and then trickles the body. The thread's
 * waits watch a stop pipe beside the socket, so one byte from the destructor ends them and lets
 * the join return. Two atomic flags carry progress to the test.
 */
#include "tests/support/CrawlingWebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pf::test {

CrawlingWebServer::CrawlingWebServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding with port 0 lets the kernel choose a free one, which getsockname then reads back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the crawling server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because run() uses the listener and the stop pipe.
    thread_ = std::thread([this] { run(); });
}

CrawlingWebServer::~CrawlingWebServer() {
    (void)::write(stop_[1], "x", 1);
    thread_.join();
    for (const int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
}

bool CrawlingWebServer::wait(int fd, int timeoutMs, bool& readable) {
    // The stop byte is never read out, so once it is written each later wait returns false too.
    pollfd fds[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
    readable = fds[1].revents != 0;
    return !(fds[0].revents & POLLIN);
}

void CrawlingWebServer::run() {
    bool readable = false;
    if (!wait(listener_, -1, readable)) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string request;
    char bytes[1024];
    while (request.find("\r\n\r\n") == std::string::npos && wait(connection, -1, readable)) {
        const auto n = ::read(connection, bytes, sizeof bytes);
        if (n <= 0) break;
        request.append(bytes, std::size_t(n));
    }
    // At a byte a second, 4000 bytes would take over an hour.
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n";
    if (::send(connection, header.data(), header.size(), MSG_NOSIGNAL) == ssize_t(header.size())) {
        crawling_ = true;
        // A byte a second, until the client goes (its end reads as 0, or the next byte fails).
        while (wait(connection, 1000, readable)) {
            // A readable socket means the client sent more or closed; a quiet second means the
            // next byte is due. MSG_NOSIGNAL turns a write to a closed connection into an error
            // instead of a SIGPIPE.
            if (readable ? ::read(connection, bytes, sizeof bytes) <= 0 : ::send(connection, "h", 1, MSG_NOSIGNAL) != 1) {
                dropped_ = true;
                break;
            }
        }
    }
    ::close(connection);
}

} // namespace pf::test
