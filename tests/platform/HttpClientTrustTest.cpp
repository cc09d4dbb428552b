// What the HTTP client trusts (its anchors; chain and host always verified) and which
// redirects it follows (per request: none, same host, any).

#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "platform/dispatch/RunLoop.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TestCertificates.h"

namespace pf {
namespace {

using test::HttpTestServer;
using test::TestCertificates;
using namespace std::chrono_literals;

// Sets nothing but the body, so the status stays at the answer's default, which the redirect tests
// below expect to read as 200.
HttpTestServer::Answer bodyAnswer(std::string body) {
    HttpTestServer::Answer answer;
    answer.body = std::move(body);
    return answer;
}

TEST(HttpClientTrustTest, OnlyAChainFromTheAnchorsForTheHostInItsTimeIsAccepted) {
    TestCertificates certificates;
    // A second, separate issuer whose CA is not in the file given to the client. Its certificate
    // names the right host and is in date, so the unknown chain is the one thing left to fail.
    TestCertificates stranger;
    // Each failing row breaks one condition and keeps the others right. "expired" is issued for a
    // window from 48 to 24 hours ago and "early" for one that opens in 24 hours, both for the
    // correct address and from the known CA.
    const struct {
        const char* name;
        TestCertificates::Identity identity;
        CURLcode expected;
    } cases[] = {
        {"valid chain", certificates.issue("valid", {"127.0.0.1"}), CURLE_OK},
        {"another host's", certificates.issue("wrong-host", {"reports.example.com"}), CURLE_PEER_FAILED_VERIFICATION},
        {"expired", certificates.issue("expired", {"127.0.0.1"}, -48h, -24h), CURLE_PEER_FAILED_VERIFICATION},
        {"not yet valid", certificates.issue("early", {"127.0.0.1"}, 24h, 48h), CURLE_PEER_FAILED_VERIFICATION},
        {"self-signed", certificates.selfSigned("self", {"127.0.0.1"}), CURLE_PEER_FAILED_VERIFICATION},
        {"another CA's", stranger.issue("stranger", {"127.0.0.1"}), CURLE_PEER_FAILED_VERIFICATION},
    };
    HttpClient client;
    client.setTrustAnchorFile(certificates.caFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row presents that row's identity and starts with an empty request
        // list, so the counts below belong to this row alone.
        HttpTestServer server(c.identity);
        server.route("/report", bodyAnswer("taken"));
        Error error;
        const auto response = client.send(HttpRequest(server.url("/report"), 10), &error);
        if (c.expected == CURLE_OK) {
            // ASSERT rather than EXPECT, because the next line dereferences the response, which is
            // empty after a failure.
            ASSERT_TRUE(response) << error.localizedDescription();
            EXPECT_EQ(stringFromData(response->body), "taken");
            EXPECT_EQ(server.requests().size(), 1u);
        } else {
            EXPECT_FALSE(response);
            // The client hands on curl's own result code, so it can be compared with the CURLcode
            // in the table.
            EXPECT_EQ(error.code(), c.expected) << error.localizedDescription();
            EXPECT_TRUE(server.requests().empty()) << "nothing may be sent over a refused connection";
        }
    }
}

// One client and one server go through all the rows, so the order matters. The last row repeats
// the first row's setting after a successful request: if the client went on using a connection or
// anchors from the second row, it would get an answer where a refusal is expected.
TEST(HttpClientTrustTest, AnchorsReplaceTheSystemsAndCanBeDropped) {
    TestCertificates certificates;
    HttpTestServer server(certificates.issue("valid", {"127.0.0.1"}));
    server.route("/", bodyAnswer("ok"));
    HttpClient client;
    EXPECT_EQ(client.trustAnchorFile(), "");

    const struct {
        const char* name;
        std::string anchors;
        CURLcode expected;
    } cases[] = {
        {"the system's do not know the test CA", "", CURLE_PEER_FAILED_VERIFICATION},
        {"the test CA", certificates.caFile(), CURLE_OK},
        {"an anchor file that is missing", certificates.caFile() + ".missing", CURLE_SSL_CACERT_BADFILE},
        {"back to the system's", "", CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.setTrustAnchorFile(c.anchors);
        Error error;
        const auto response = client.send(HttpRequest(server.url("/"), 10), &error);
        // Folds both outcomes into one code, a response counting as CURLE_OK. The missing file
        // must give its own error: a silent return to the system's anchors would show up as
        // CURLE_PEER_FAILED_VERIFICATION instead.
        EXPECT_EQ(response ? CURLE_OK : static_cast<CURLcode>(error.code()), c.expected) << error.localizedDescription();
    }
}

// A redirect's target is checked as the first host was: its chain, and its certificate for
// the name the redirect gives.
TEST(HttpClientTrustTest, EveryRedirectHopIsVerifiedForItsOwnHost) {
    TestCertificates certificates;
    HttpTestServer start(certificates.issue("start", {"127.0.0.1"}));
    HttpTestServer otherName(certificates.issue("other-name", {"127.0.0.1"}));
    HttpTestServer selfSigned(certificates.selfSigned("self", {"localhost"}));
    HttpTestServer good(certificates.issue("good", {"localhost"}));
    const auto viaLocalhost = [](const HttpTestServer& server) {
        return "https://localhost:" + std::to_string(server.port()) + "/target";
    };
    const struct {
        const char* path;
        HttpTestServer* target;
        CURLcode expected;
    } cases[] = {
        {"/to-another-name", &otherName, CURLE_PEER_FAILED_VERIFICATION},
        {"/to-self-signed", &selfSigned, CURLE_PEER_FAILED_VERIFICATION},
        {"/to-good", &good, CURLE_OK},
    };
    // Routes are added once all the servers exist, since each redirect has to carry its target's
    // port.
    for (const auto& c : cases) {
        start.route(c.path, HttpTestServer::Answer::redirect(viaLocalhost(*c.target)));
        c.target->route("/target", bodyAnswer("arrived"));
    }
    HttpClient client;
    client.setTrustAnchorFile(certificates.caFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest request(start.url(c.path), 10);
        request.redirectPolicy = HttpRequest::RedirectPolicy::Any;
        Error error;
        const auto response = client.send(request, &error);
        if (c.expected == CURLE_OK) {
            ASSERT_TRUE(response) << error.localizedDescription();
            EXPECT_EQ(response->url, viaLocalhost(*c.target));
            EXPECT_EQ(stringFromData(response->body), "arrived");
            EXPECT_EQ(c.target->requests().size(), 1u);
        } else {
            EXPECT_FALSE(response);
            EXPECT_EQ(error.code(), c.expected) << error.localizedDescription();
            EXPECT_TRUE(c.target->requests().empty()) << "the redirect's target got the request";
        }
    }
}

// GoogleTest builds a new fixture for each test, so the server's request count starts at zero
// every time. The routes form short chains: "/hop" leads to "/cross" on the same host, and
// "/cross" leads to "/target" under the other name.
class HttpRedirectPolicyTest : public testing::Test {
protected:
    HttpRedirectPolicyTest() {
        server.route("/same", HttpTestServer::Answer::redirect(server.url("/target")));
        // Has no leading slash, so it resolves against "/relative" and gives "/target".
        server.route("/relative", HttpTestServer::Answer::redirect("target", 307));
        // Another host name for the same server: only the name differs.
        server.route("/cross", HttpTestServer::Answer::redirect(crossUrl(), 301));
        server.route("/hop", HttpTestServer::Answer::redirect("/cross", 303));
        server.route("/target", bodyAnswer("arrived"));
    }

    std::string crossUrl() const { return "http://localhost:" + std::to_string(server.port()) + "/target"; }

    HttpTestServer server;
    HttpClient client;
};

TEST_F(HttpRedirectPolicyTest, EachPolicyFollowsWhatItAllows) {
    using Policy = HttpRequest::RedirectPolicy;
    // A refused redirect is a normal answer with its own status, not an error. "/hop" under
    // SameHost follows the first step, stops at "/cross" with 301 and costs two requests; under
    // Any it goes on to "/target" and costs three.
    const struct {
        const char* path;
        Policy policy;
        int status;
        std::string finalPath;  // the URL that answered, on 127.0.0.1 unless "cross"
        std::size_t requests;
    } cases[] = {
        {"/same", Policy::None, 302, "/same", 1},
        {"/relative", Policy::None, 307, "/relative", 1},
        {"/same", Policy::SameHost, 200, "/target", 2},
        {"/relative", Policy::SameHost, 200, "/target", 2},
        {"/cross", Policy::SameHost, 301, "/cross", 1},
        {"/hop", Policy::SameHost, 301, "/cross", 2},
        {"/cross", Policy::Any, 200, "cross", 2},
        {"/hop", Policy::Any, 200, "cross", 3},
    };
    // The server's list grows over the whole loop, so the expected total is carried along: 1, 2,
    // 4, 6, 7, 9, 11, 14.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " policy " + std::to_string(static_cast<int>(c.policy)));
        HttpRequest request(server.url(c.path), 10);
        request.redirectPolicy = c.policy;
        Error error;
        const auto response = client.send(request, &error);
        ASSERT_TRUE(response) << error.localizedDescription();
        EXPECT_EQ(response->statusCode, c.status);
        // "cross" without a slash is a marker for the localhost URL, not a path; "/cross" is the
        // redirecting route on 127.0.0.1.
        EXPECT_EQ(response->url, c.finalPath == std::string("cross") ? crossUrl() : server.url(c.finalPath));
        EXPECT_EQ(stringFromData(response->body), c.status == 200 ? "arrived" : "");
        // Location may be there only when the redirect is itself the answer. After a followed one,
        // the earlier hop's fields must be gone.
        EXPECT_EQ(response->headers.contains("Location"), c.status != 200);
        seen += c.requests;
        EXPECT_EQ(server.requests().size(), seen);
    }
}

TEST_F(HttpRedirectPolicyTest, ARefusedRedirectEndsAnAsyncRequestAsAnAnswer) {
    HttpRequest request(server.url("/cross"), 10);
    request.redirectPolicy = HttpRequest::RedirectPolicy::SameHost;
    std::vector<std::string> events;
    HttpResponse answer;
    HttpHandlers handlers;
    handlers.onResponse = [&](const HttpResponse& response) {
        events.push_back("response");
        answer = response;
    };
    handlers.onFinish = [&] { events.push_back("finish"); };
    handlers.onFailure = [&](const Error& error) { events.push_back("failure " + error.localizedDescription()); };

    const auto task = client.start(request, executorFor(RunLoop::main()), handlers);
    // Waits for two events, so a failure in place of the finish is also caught and its text shows
    // in the comparison below. A lone failure makes the wait itself fail.
    ASSERT_TRUE(test::runUntil([&] { return events.size() >= 2; }));

    EXPECT_EQ(events, (std::vector<std::string>{"response", "finish"}));
    EXPECT_EQ(answer.statusCode, 301);
    EXPECT_EQ(answer.headers.value("Location"), crossUrl());
}

} // namespace
} // namespace pf
