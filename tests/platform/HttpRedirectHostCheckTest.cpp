/*
 * Checks where a same-host request stops when the server redirects it, using raw answers for odd
 * status lines and fields, and a TLS server for changes of scheme. Each test sends through the
 * same helper, then compares the final status, URL and fields with what was expected. The servers'
 * own request records show whether a hop was really made, which the response alone could not
 * prove.
 */
#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "tests/platform/HttpRawServer.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestCertificates.h"

namespace pf {
namespace {

using test::HttpTestServer;
using test::RawHttpServer;
using test::TestCertificates;

// Puts a key header on each request, so a redirect that is followed would carry it along; the TLS
// test looks for it at the final target.
HttpRequest sameHostRequest(std::string url) {
    HttpRequest request(std::move(url), 10);
    request.redirectPolicy = HttpRequest::RedirectPolicy::SameHost;
    request.headers.set("X-Api-Key", "secret");
    return request;
}

// Whatever the server's status line or fields look like, a redirect curl would follow to
// another host is the answer, and the other host hears nothing (the key stays home).
TEST(HttpRedirectHostCheckTest, AnyRedirectCurlWouldFollowToAnotherHostIsRefused) {
    // Has no route for the path in the redirects, since only its request count matters.
    HttpTestServer elsewhere;
    const std::string away = "http://localhost:" + std::to_string(elsewhere.port()) + "/stolen";
    // The odd rows aim at the reading of the head. If "HTTP/x: y" were taken for a new status
    // line, the Location before it would be forgotten; if a line of just a space or a tab were
    // taken for the end of the head, the Location after it would be missed. Either way the
    // redirect could be followed unchecked.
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
        {"/blank-fold", "HTTP/1.1 302 Found\r\nX-A: a\r\n \r\nLocation: " + away + "\r\nContent-Length: 0\r\n\r\n", 302},
        {"/tab-fold", "HTTP/1.1 302 Found\r\nX-A: a\r\n\t\r\nLocation: " + away + "\r\nContent-Length: 0\r\n\r\n", 302},
    };
    std::map<std::string, std::string> answers;
    for (const auto& c : cases) answers[c.path] = c.answer;
    RawHttpServer server(answers);

    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The other server lives through the whole loop, so its count is compared before and after
        // each row, which ties a stray request to the row that caused it.
        const auto heardBefore = elsewhere.requests().size();
        Error error;
        const auto response = client.send(sameHostRequest(server.url(c.path)), &error);
        ASSERT_TRUE(response) << error.localizedDescription();
        EXPECT_EQ(response->statusCode, c.status);
        EXPECT_EQ(response->url, server.url(c.path));
        EXPECT_EQ(response->headers.value("Location"), away);
        EXPECT_EQ(elsewhere.requests().size(), heardBefore) << "the other host got the request";
    }
    // One head for each row: no request was repeated and no further path was asked for.
    EXPECT_EQ(server.requestHeads().size(), std::size(cases));
}

// A redirect on the same host is still followed, and a field that merely looks like a status
// line does not wipe the fields before it.
TEST(HttpRedirectHostCheckTest, SameHostRedirectEndsAtItsTargetWithItsFields) {
    // The look-alike field stands after Location in the first answer and after X-Which in the
    // second, so a wrong reset would lose the field that each step depends on.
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
    // The first hop's Location must not be carried into the final response.
    EXPECT_FALSE(response->headers.contains("Location"));
    EXPECT_EQ(server.requestHeads().size(), 2u);
}

// What was asked over TLS goes on over TLS only: the same host over plain http would get the
// key in clear. The redirect is the answer then; one to https on that host is still followed.
TEST(HttpRedirectHostCheckTest, SameHostRedirectFromHttpsIsFollowedOverHttpsOnly) {
    TestCertificates certificates;
    HttpTestServer secure(certificates.issue("secure", {"127.0.0.1"}));
    HttpTestServer plain;
    // The plain target has a working route, so a redirect wrongly followed would end in a 200 and
    // a recorded request, not in some unrelated error.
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
    // Four starting paths and the one followed hop make five requests.
    ASSERT_EQ(requests.size(), std::size(cases) + 1);
    EXPECT_EQ(requests.back().path, "/final");
    // The key does travel on the permitted hop, so the header is not simply dropped at each
    // redirect.
    EXPECT_EQ(requests.back().headers.value("X-Api-Key"), "secret");
}

} // namespace
} // namespace pf
