/*
 * Serves scripted answers from a single thread that polls a wake-up eventfd, the listening socket
 * and each connection's non-blocking socket. Input gathers per connection until serve() finds a
 * whole request, looks up its answer, records the request and queues the bytes, at once or after a
 * delay; the loop then writes them out as the socket takes them. Connections belong to that thread
 * alone, while routes and recorded requests are shared with the test's threads under one mutex.
 * With TLS, a handshake comes first.
 */
#include "tests/support/HttpTestServer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace pf::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads errno, so it must be called right after the failing call, before anything else can
// overwrite it.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

std::string reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

std::string lowercase(std::string text) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be; hence the
    // cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The result points into the caller's characters and is valid only as long as they are.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

HttpTestServer::Answer HttpTestServer::Answer::redirect(std::string location, int status) {
    Answer answer;
    answer.status = status;
    answer.headers.set("Location", std::move(location));
    return answer;
}

// Lives in run()'s list and is touched by the server thread only, so it needs no lock. `in` holds
// bytes not yet parsed, `out` bytes not yet sent.
struct HttpTestServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    bool handshaken = false;
    bool wantsWrite = false;  // TLS must write before it can go on
    std::string in;
    std::string out;
    bool awaitingAnswer = false;  // a request was read and its answer is not out yet
    std::optional<SteadyClock::time_point> answerAt;
    std::string pending;          // the delayed answer
    bool closeAfterWrite = false;
    bool closed = false;
};

HttpTestServer::HttpTestServer() { listen(); }

HttpTestServer::HttpTestServer(const TestCertificates::Identity& identity) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_) throw std::runtime_error("SSL_CTX_new failed");
    if (SSL_CTX_use_certificate_chain_file(tls_, identity.certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(tls_);
        throw std::runtime_error("cannot load the TLS identity " + identity.certificateFile);
    }
    // run() erases what was sent from `out` and retries with the rest. Partial writes let
    // SSL_write report such progress, and the moving buffer mode accepts a retry after the
    // string's storage has changed address.
    SSL_CTX_set_mode(tls_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    try {
        listen();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the context has to be freed here.
        SSL_CTX_free(tls_);
        throw;
    }
}

void HttpTestServer::listen() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0) fail("bind");
    if (::listen(listenFd_, 16) != 0) fail("listen");
    // The address was bound with port 0, so the kernel chose the port; it can only be learned by
    // asking.
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    port_ = ntohs(address.sin_port);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) fail("eventfd");
    // Started last: run() uses both descriptors without a lock, so they must be set before the
    // thread exists.
    thread_ = std::thread([this] { run(); });
}

HttpTestServer::~HttpTestServer() {
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) std::abort();  // the thread would never end
    // The thread polls both descriptors and uses the TLS context until it ends, so they are
    // released only after the join.
    thread_.join();
    ::close(wakeFd_);
    ::close(listenFd_);
    if (tls_) SSL_CTX_free(tls_);
}

std::string HttpTestServer::url(std::string_view pathAndQuery) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(pathAndQuery);
}

void HttpTestServer::route(std::string path, Answer answer) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(answer);
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool HttpTestServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so requests that arrived earlier count and
    // the call then returns at once.
    return requestArrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

// Returns a copy made under the lock, so a route() call from a test cannot change an answer while
// it is being sent.
HttpTestServer::Answer HttpTestServer::answerFor(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (const auto it = routes_.find(path); it != routes_.end()) return it->second;
    Answer notFound;
    notFound.status = 404;
    notFound.body = "not found";
    return notFound;
}

void HttpTestServer::run() {
    // TLS writes through the plain socket: a peer gone away must not raise SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::list<Connection> connections;
    for (;;) {
        const auto now = SteadyClock::now();
        // Delayed answers that are due move to `out`, which makes the loop below ask for POLLOUT.
        for (auto& c : connections) {
            if (c.answerAt && *c.answerAt <= now) {
                c.answerAt.reset();
                c.out += std::move(c.pending);
                c.pending.clear();
            }
        }
        std::optional<SteadyClock::time_point> next;
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        // watched[i] belongs to fds[i + 2], after the two fixed entries. The pointers stay valid
        // when a connection is accepted below because a std::list does not move its elements; the
        // new one is first polled in the next round.
        std::vector<Connection*> watched;
        for (auto& c : connections) {
            if (c.answerAt && (!next || *c.answerAt < *next)) next = c.answerAt;
            // While an answer is due, input is not asked for: a further request would stay unread
            // in the socket and make poll return again and again.
            short events = c.awaitingAnswer && c.handshaken ? 0 : POLLIN;
            if (!c.out.empty() || c.wantsWrite) events |= POLLOUT;
            // Unanswered requests still watch for the peer hanging up.
            fds.push_back({c.fd, static_cast<short>(events | POLLRDHUP), 0});
            watched.push_back(&c);
        }
        int timeoutMs = -1;
        // Rounded up, so that poll does not return just before the answer is due: 0.4 ms left
        // waits 1 ms, where rounding down would give 0 and a busy loop.
        if (next) timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Only the destructor writes to the eventfd, so any event on it means stop.
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                Connection& c = connections.emplace_back();
                c.fd = fd;
                c.handshaken = !tls_;
                if (tls_) {
                    c.ssl = SSL_new(tls_);
                    if (!c.ssl || SSL_set_fd(c.ssl, fd) != 1) c.closed = true;
                }
            }
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            Connection& c = *watched[i];
            const short revents = fds[i + 2].revents;
            if (revents & (POLLERR | POLLHUP | POLLRDHUP)) {
                // A peer may send a request and hang up at once; with input still readable the
                // connection survives to the read below. While an answer is awaited nothing is
                // read, so the hang-up ends it here.
                if (!(revents & POLLIN) || c.awaitingAnswer) c.closed = true;
            }
            if (!c.closed && !c.handshaken && (revents & (POLLIN | POLLOUT))) {
                if (!handshake(c)) c.closed = true;
                // A handshake that has just finished goes on to the read: the first request may
                // have come in with its last bytes and already be off the socket, where poll would
                // not report it.
                if (!c.handshaken) continue;
            }
            if (!c.closed && (revents & (POLLIN | POLLOUT)) && !c.awaitingAnswer) {
                // TLS may hold decrypted bytes that poll cannot see: read until none are left.
                char buffer[16384];
                long n;
                while ((n = receive(c, buffer, sizeof buffer)) > 0) c.in.append(buffer, static_cast<std::size_t>(n));
                if (n == 0) c.closed = true;
                // Called even after the peer closed, so that a complete request in the last bytes
                // is still recorded.
                serve(c);
            }
            if (!c.closed && (revents & POLLOUT) && !c.out.empty()) {
                const long n = transmit(c, c.out);
                if (n > 0) {
                    c.out.erase(0, static_cast<std::size_t>(n));
                    if (c.out.empty()) {
                        // The next request is taken only when the whole answer is out. One already
                        // sitting in `in` causes no poll event, so serve() has to be called
                        // directly.
                        c.awaitingAnswer = false;
                        if (c.closeAfterWrite) c.closed = true;
                        else serve(c);  // a request that arrived behind this one
                    }
                } else if (n == 0) {
                    c.closed = true;
                }
            }
        }
        // Closed connections are removed only now, since `watched` points at them during the loop
        // above.
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->closed) {
                drop(*it);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : connections) drop(c);
}

bool HttpTestServer::handshake(Connection& c) {
    c.wantsWrite = false;
    const int rc = SSL_accept(c.ssl);
    if (rc == 1) {
        c.handshaken = true;
        return true;
    }
    const int error = SSL_get_error(c.ssl, rc);
    // OpenSSL's error queue belongs to the thread, and SSL_get_error consults it: an entry left by
    // one connection could make another's harmless result look like a failure.
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_WRITE) c.wantsWrite = true;
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

long HttpTestServer::receive(Connection& c, char* buffer, std::size_t size) {
    if (!c.ssl) {
        const ssize_t n = ::recv(c.fd, buffer, size, 0);
        if (n >= 0) return n;
        return errno == EAGAIN || errno == EINTR ? -1 : 0;
    }
    const int n = SSL_read(c.ssl, buffer, static_cast<int>(size));
    if (n > 0) return n;
    const int error = SSL_get_error(c.ssl, n);
    ERR_clear_error();
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? -1 : 0;
}

long HttpTestServer::transmit(Connection& c, const std::string& data) {
    if (!c.ssl) {
        const ssize_t n = ::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) return n;
        return errno == EAGAIN || errno == EINTR ? -1 : 0;
    }
    const int n = SSL_write(c.ssl, data.data(), static_cast<int>(data.size()));
    if (n > 0) return n;
    const int error = SSL_get_error(c.ssl, n);
    ERR_clear_error();
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? -1 : 0;
}

void HttpTestServer::drop(Connection& c) {
    if (c.ssl) {
        // close_notify, so that a body delimited by the close reads as complete.
        if (c.handshaken) SSL_shutdown(c.ssl);
        // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open for the close
        // below.
        SSL_free(c.ssl);
        c.ssl = nullptr;
    }
    ::close(c.fd);
}

// Reads one complete request from the connection's input, if there is one, records it and
// queues its answer.
void HttpTestServer::serve(Connection& c) {
    if (c.awaitingAnswer) return;
    const auto headEnd = c.in.find("\r\n\r\n");
    // An incomplete head stays in `in`, and parsing starts afresh when more bytes arrive.
    if (headEnd == std::string::npos) return;

    Request request;
    const std::string head = c.in.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
        c.closed = true;
        return;
    }
    request.method = requestLine.substr(0, firstSpace);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
    // "/a?x=1", split at '?' into path "/a" and query "x=1".
    const std::string target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);

    // lineEnd is npos after the last line, or at once when the head is only a request line. Lines
    // without a colon are skipped.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line = std::string_view(head).substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) request.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    // A missing or non-numeric length counts as 0, an empty body.
    const std::size_t bodyLength = std::strtoul(request.headers.value("Content-Length").value_or("0").c_str(), nullptr, 10);
    if (c.in.size() < headEnd + 4 + bodyLength) return;  // wait for the rest of the body
    request.body = c.in.substr(headEnd + 4, bodyLength);
    // Takes away exactly one request: a 50-byte head with a 5-byte body removes 59 bytes, and
    // whatever follows is the start of the next.
    c.in.erase(0, headEnd + 4 + bodyLength);

    const bool clientCloses = lowercase(request.headers.value("Connection").value_or("")) == "close";
    // Chosen before the request becomes visible, so a test that calls route() once
    // waitForRequests() returns changes later answers only, not this one.
    const Answer answer = answerFor(request.path);
    // Worked out now because `request` is moved into the record below.
    const bool headOnly = request.method == "HEAD";
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    requestArrived_.notify_all();

    c.awaitingAnswer = true;
    // awaitingAnswer stays set, so the connection reads nothing more and lasts until the peer
    // hangs up or the server stops.
    if (answer.neverAnswer) return;
    std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers.fields()) bytes += name + ": " + value + "\r\n";
    if (answer.closeDelimited) {
        bytes += "Connection: close\r\n";
    } else {
        // HEAD gets the length the body would have had: "not found" gives 9 with no body after it.
        bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    }
    bytes += "\r\n";
    if (!headOnly) bytes += answer.body;
    c.closeAfterWrite = answer.closeDelimited || clientCloses;
    if (answer.delay.count() > 0) {
        // run() works out its poll timeout from this time in the next round and sends `pending`
        // then.
        c.answerAt = SteadyClock::now() + answer.delay;
        c.pending = std::move(bytes);
    } else {
        c.out += bytes;
    }
}

} // namespace pf::test
