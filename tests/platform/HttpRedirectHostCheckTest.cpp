#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/HttpTestServer.h"
#include "tests/support/TestCertificates.h"

namespace pf {
namespace {

using test::HttpTestServer;
using test::TestCertificates;

// Answers each path with bytes written as given, so a status line or field can be malformed
// the way a hostile server would send it; one request per connection, then it closes.
class RawHttpServer {
public:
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
            if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
            const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            serve(connection);
            ::close(connection);
        }
    }

    void serve(int connection) {
        std::string head;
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
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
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

HttpRequest sameHostRequest(std::string url) {
    HttpRequest request(std::move(url), 10);
    request.redirectPolicy = HttpRequest::RedirectPolicy::SameHost;
    request.headers.set("X-Api-Key", "secret");
    return request;
}

// Whatever the server's status line or fields look like, a redirect curl would follow to
// another host is the answer, and the other host hears nothing (the key stays home).
TEST(HttpRedirectHostCheckTest, AnyRedirectCurlWouldFollowToAnotherHostIsRefused) {
    HttpTestServer elsewhere;
    const std::string away = "http://localhost:" + std::to_string(elsewhere.port()) + "/stolen";
    const struct {
        const char* path;
        std::string answer;
        int status;
    } cases[] = {
        {"/300", "HTTP/1.1 300 Multiple Choices\r\nLocation: " + away + "\r\nContent-Length: 0\r\n\r\n", 300},
        {"/304", "HTTP/1.1 304 Not Modified\r\nLocation: " + away + "\r\n\r\n", 304},
        {"/399", "HTTP/1.1 399 Odd\r\nLocation: " + away + "\r\nContent-Length: 0\r\n\r\n", 399},
        {"/two-spaces", "HTTP/1.1  302 Found\r\nLocation: " + away + "\r\nContent-Length: 0\r\n\r\n", 302},
        {"/field-like-status", "HTTP/1.1 302 Found\r\nLocation: " + away + "\r\nHTTP/x: y\r\nContent-Length: 0\r\n\r\n", 302},
    };
    std::map<std::string, std::string> answers;
    for (const auto& c : cases) answers[c.path] = c.answer;
    RawHttpServer server(answers);

    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto heardBefore = elsewhere.requests().size();
        Error error;
        const auto response = client.send(sameHostRequest(server.url(c.path)), &error);
        ASSERT_TRUE(response) << error.localizedDescription();
        EXPECT_EQ(response->statusCode, c.status);
        EXPECT_EQ(response->url, server.url(c.path));
        EXPECT_EQ(response->headers.value("Location"), away);
        EXPECT_EQ(elsewhere.requests().size(), heardBefore) << "the other host got the request";
    }
    EXPECT_EQ(server.requestHeads().size(), std::size(cases));
}

// A redirect on the same host is still followed, and a field that merely looks like a status
// line does not wipe the fields before it.
TEST(HttpRedirectHostCheckTest, SameHostRedirectEndsAtItsTargetWithItsFields) {
    RawHttpServer server({
        {"/start", "HTTP/1.1 302 Found\r\nLocation: /final\r\nHTTP/x: y\r\nContent-Length: 0\r\n\r\n"},
        {"/final", "HTTP/1.1 200 OK\r\nX-Which: final\r\nHTTP/x: y\r\nContent-Length: 7\r\n\r\narrived"},
    });
    HttpClient client;
    Error error;
    const auto response = client.send(sameHostRequest(server.url("/start")), &error);

    ASSERT_TRUE(response) << error.localizedDescription();
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->url, server.url("/final"));
    EXPECT_EQ(stringFromData(response->body), "arrived");
    EXPECT_EQ(response->headers.value("X-Which"), "final");
    EXPECT_EQ(response->headers.value("HTTP/x"), "y");
    EXPECT_FALSE(response->headers.contains("Location"));
    EXPECT_EQ(server.requestHeads().size(), 2u);
}

// What was asked over TLS goes on over TLS only: the same host over plain http would get the
// key in clear. The redirect is the answer then; one to https on that host is still followed.
TEST(HttpRedirectHostCheckTest, SameHostRedirectFromHttpsIsFollowedOverHttpsOnly) {
    TestCertificates certificates;
    HttpTestServer secure(certificates.issue("secure", {"127.0.0.1"}));
    HttpTestServer plain;
    plain.route("/taken", HttpTestServer::Answer{});
    secure.route("/final", HttpTestServer::Answer{});
    const std::string toPlain = plain.url("/taken");
    const struct {
        const char* path;
        HttpTestServer::Answer answer;
        int status;
        std::string finalUrl;
    } cases[] = {
        {"/found", HttpTestServer::Answer::redirect(toPlain, 302), 302, secure.url("/found")},
        {"/temporary", HttpTestServer::Answer::redirect(toPlain, 307), 307, secure.url("/temporary")},
        {"/upper-case", HttpTestServer::Answer::redirect("HTTP" + toPlain.substr(4), 301), 301, secure.url("/upper-case")},
        {"/secure", HttpTestServer::Answer::redirect(secure.url("/final"), 302), 200, secure.url("/final")},
    };
    for (const auto& c : cases) secure.route(c.path, c.answer);

    HttpClient client;
    client.setTrustAnchorFile(certificates.caFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Error error;
        const auto response = client.send(sameHostRequest(secure.url(c.path)), &error);
        ASSERT_TRUE(response) << error.localizedDescription();
        EXPECT_EQ(response->statusCode, c.status);
        EXPECT_EQ(response->url, c.finalUrl);
        EXPECT_EQ(response->headers.contains("Location"), c.status != 200);
    }
    EXPECT_TRUE(plain.requests().empty()) << "the key went out over plain http";
    const auto requests = secure.requests();
    ASSERT_EQ(requests.size(), std::size(cases) + 1);
    EXPECT_EQ(requests.back().path, "/final");
    EXPECT_EQ(requests.back().headers.value("X-Api-Key"), "secret");
}

} // namespace
} // namespace pf
