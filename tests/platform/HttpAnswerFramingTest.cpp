// How the HTTP client reads an answer's head: fields folded over lines.

#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

} // namespace
} // namespace pf
