#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests of HTTP clients, plain
// or over TLS with a certificate the test chose (TestCertificates).
// It answers each path from a script (status, header fields, body; after a delay, or never;
// redirects), 404 for paths without one, and records every request it reads (method, path,
// query, header fields, body) before answering it, so a test that got its answer can
// assert on the request at once.
//
// Runs on its own thread from construction; the destructor stops it and closes every
// connection, including those still waiting for an answer. Persistent connections are
// kept, one request at a time each. All calls are thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/HttpHeaders.h"
#include "tests/support/TestCertificates.h"

struct ssl_ctx_st;

namespace pf::test {

class HttpTestServer final {
public:
    struct Answer {
        int status = 200;
        HttpHeaders headers;
        std::string body;
        std::chrono::milliseconds delay{0};  // before the answer goes out
        bool neverAnswer = false;            // the request is read and left unanswered
        bool closeDelimited = false;         // no Content-Length: the body ends at close

        static Answer redirect(std::string location, int status = 302);
    };

    struct Request {
        std::string method;
        std::string path;   // without the query
        std::string query;  // after '?', empty when none
        HttpHeaders headers;
        std::string body;
    };

    // Throws std::runtime_error when it cannot listen (or load the identity).
    HttpTestServer();
    // Serves HTTPS only, presenting `identity`. A client refusing it ends the connection
    // before any request is read.
    explicit HttpTestServer(const TestCertificates::Identity& identity);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (https with TLS) followed by `pathAndQuery`.
    std::string url(std::string_view pathAndQuery) const;

    // Answers requests for `path` (query ignored) with `answer` from now on.
    void route(std::string path, Answer answer);
    std::vector<Request> requests() const;
    // Blocks until at least `count` requests have been read; false if that takes longer than
    // `limit`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    struct Connection;
    void listen();
    void run();
    // Moves a TLS handshake on; false once it failed.
    bool handshake(Connection& connection);
    // Bytes read into `buffer`: > 0 data, 0 the peer closed or failed, -1 none available.
    long receive(Connection& connection, char* buffer, std::size_t size);
    // Bytes of `data` taken: > 0, 0 on failure, -1 when the socket is full.
    long transmit(Connection& connection, const std::string& data);
    void drop(Connection& connection);
    void serve(Connection& connection);
    Answer answerFor(const std::string& path) const;

    ssl_ctx_st* tls_ = nullptr;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::map<std::string, Answer> routes_;
    std::vector<Request> requests_;
    mutable std::condition_variable requestArrived_;

    std::thread thread_;
};

} // namespace pf::test
