// How the HTTP client reads an answer's head: where its body ends, fields folded over lines,
// and which status lines end the head of the answer the caller gets.

#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "platform/dispatch/RunLoop.h"
#include "tests/platform/HttpRawServer.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

using test::RawHttpServer;

struct Outcome {
    std::optional<HttpResponse> response;
    Error error;
};

// The answer through send(), and checks that start() reports the same end.
Outcome fetch(HttpClient& client, const std::string& url) {
    Outcome outcome;
    outcome.response = client.send(HttpRequest(url, 10), &outcome.error);

    bool ended = false;
    bool failed = false;
    HttpHandlers handlers;
    handlers.onFinish = [&] { ended = true; };
    handlers.onFailure = [&](const Error&) { ended = failed = true; };
    client.start(HttpRequest(url, 10), executorFor(RunLoop::main()), handlers);
    EXPECT_TRUE(test::runUntil([&] { return ended; }));
    EXPECT_EQ(failed, !outcome.response) << "send() and start() disagree";
    return outcome;
}

// Lengths that disagree leave no safe place for the body to end (the rest could be taken
// for the next answer on the connection); the same length repeated is harmless, and
// chunking frames the body whatever length is announced beside it.
TEST(HttpAnswerFramingTest, ContentLengthsThatDisagreeFailTheAnswer) {
    const struct {
        const char* path;
        const char* head;  // the fields after the status line
        std::optional<std::string> body;  // nothing: the answer fails as malformed
    } cases[] = {
        {"/two-fields", "Content-Length: 5\r\nContent-Length: 7\r\n", std::nullopt},
        {"/two-fields-shorter-last", "Content-Length: 7\r\nContent-Length: 5\r\n", std::nullopt},
        {"/one-field-list", "Content-Length: 5, 7\r\n", std::nullopt},
        {"/unreadable", "Content-Length: five\r\n", std::nullopt},
        {"/same-twice", "Content-Length: 5\r\nContent-Length: 5\r\n", "hello"},
        {"/same-in-a-list", "Content-Length: 5, 5\r\n", "hello"},
        {"/chunked-with-length", "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n", "hello"},
        {"/chunked-with-lengths-that-differ", "Content-Length: 1\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n",
         "hello"},
    };
    std::map<std::string, std::string> answers;
    for (const auto& c : cases) {
        const std::string head = c.head;
        const std::string body = head.find("chunked") != std::string::npos ? "5\r\nhello\r\n0\r\n\r\n" : "hello..";
        answers[c.path] = "HTTP/1.1 200 OK\r\n" + head + "\r\n" + body;
    }
    RawHttpServer server(answers);
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto outcome = fetch(client, server.url(c.path));
        if (c.body) {
            ASSERT_TRUE(outcome.response) << outcome.error.localizedDescription();
            EXPECT_EQ(outcome.response->statusCode, 200);
            EXPECT_EQ(stringFromData(outcome.response->body), *c.body);
        } else {
            EXPECT_FALSE(outcome.response);
            EXPECT_EQ(outcome.error.code(), CURLE_WEIRD_SERVER_REPLY) << outcome.error.localizedDescription();
        }
    }
}

// An old server may fold a long field over lines; the fold reads as one space, and a folded
// line is never a field of its own, nor the head's end. One with no field to continue leaves
// the head unreadable.
TEST(HttpAnswerFramingTest, AFoldedFieldReadsAsOneLine) {
    RawHttpServer server({
        {"/folded",
         "HTTP/1.1 200 OK\r\nX-Long: first\r\n  second\r\n\tthird: part\r\nX-After: a\r\nContent-Length: 2\r\n\r\nok"},
        {"/folded-repeat", "HTTP/1.1 200 OK\r\nX-List: a\r\nX-List: b\r\n c\r\nContent-Length: 2\r\n\r\nok"},
        {"/blank-fold", "HTTP/1.1 200 OK\r\nX-Empty: e\r\n \r\nX-After: a\r\nContent-Length: 2\r\n\r\nok"},
        {"/fold-before-any-field", "HTTP/1.1 200 OK\r\n X-Hidden: h\r\nX-After: a\r\nContent-Length: 2\r\n\r\nok"},
    });
    HttpClient client;
    const struct {
        const char* path;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"/folded", "X-Long", "first second third: part"},
        {"/folded", "third", std::nullopt},
        {"/folded", "X-After", "a"},
        {"/folded-repeat", "X-List", "a, b c"},
        {"/blank-fold", "X-Empty", "e"},
        {"/blank-fold", "X-After", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.name);
        const auto outcome = fetch(client, server.url(c.path));
        ASSERT_TRUE(outcome.response) << outcome.error.localizedDescription();
        EXPECT_EQ(outcome.response->headers.value(c.name), c.value);
        EXPECT_EQ(stringFromData(outcome.response->body), "ok");
    }

    const auto outcome = fetch(client, server.url("/fold-before-any-field"));
    EXPECT_FALSE(outcome.response) << "fields " << outcome.response->headers.fields().size();
}

// Interim answers before the final one are passed over; a switch to another protocol, which
// this client never asks for, is no answer it can read.
TEST(HttpAnswerFramingTest, InterimAnswersAreSkippedAndAnUnaskedProtocolSwitchFails) {
    const std::string final = "HTTP/1.1 200 OK\r\nX-Which: final\r\nContent-Length: 5\r\n\r\nhello";
    RawHttpServer server({
        {"/continue", "HTTP/1.1 100 Continue\r\n\r\n" + final},
        {"/early-hints", "HTTP/1.1 103 Early Hints\r\nX-Hint: h\r\n\r\n" + final},
        {"/several", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nX-Hint: h\r\n\r\n" + final},
        {"/switch", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nhello"},
        {"/switch-then-final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + final},
        {"/continue-then-switch", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nhello"},
    });
    HttpClient client;
    const struct {
        const char* path;
        bool answered;
    } cases[] = {
        {"/continue", true},
        {"/early-hints", true},
        {"/several", true},
        {"/switch", false},
        {"/switch-then-final", false},
        {"/continue-then-switch", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto outcome = fetch(client, server.url(c.path));
        if (c.answered) {
            ASSERT_TRUE(outcome.response) << outcome.error.localizedDescription();
            EXPECT_EQ(outcome.response->statusCode, 200);
            EXPECT_EQ(outcome.response->headers.value("X-Which"), "final");
            EXPECT_FALSE(outcome.response->headers.contains("X-Hint"));
            EXPECT_EQ(stringFromData(outcome.response->body), "hello");
        } else {
            EXPECT_FALSE(outcome.response) << "status " << outcome.response->statusCode;
            EXPECT_EQ(outcome.error.code(), CURLE_WEIRD_SERVER_REPLY) << outcome.error.localizedDescription();
        }
    }
}

} // namespace
} // namespace pf
