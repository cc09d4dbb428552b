/*
 * Runs the HTTP client against a local test server, both through send(), which blocks, and through
 * start(), which reports to handlers on a chosen executor. A test first routes its answers on the
 * server, then sends requests, and compares what the client reports with what the server recorded.
 * Asynchronous tests mostly collect events in an EventLog and turn the main run loop with runUntil
 * until the log has ended, since nothing posted to that loop runs otherwise. Beyond plain answers,
 * they cover refusals, size caps, cancelling, holds, waiting for requests to finish and destroying
 * the client under load.
 */
#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "platform/dispatch/RunLoop.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

using test::HttpTestServer;
using namespace std::chrono_literals;

// Gives each test its own server and client, so counts of recorded requests start at zero. Members
// are destroyed in reverse order, which ends the client before the server it talks to; keep the
// server declared first.
class HttpClientTest : public ::testing::Test {
protected:
    HttpTestServer server;
    HttpClient client;
};

// Everything an asynchronous request reported, in order, and where it ran.
struct EventLog {
    std::vector<std::string> events;
    HttpResponse response;
    std::string body;
    Error error;
    // Set by success and failure alike, so a wait on it stops either way; events tells which of
    // the two came.
    bool ended = false;
    // Once false it stays false, so a single event on another thread is enough to show up at the
    // end.
    bool allOnMainThread = true;

    // The handlers capture this, so the log must stay where it is and outlive each event that can
    // still arrive.
    HttpHandlers handlers() {
        HttpHandlers h;
        h.onResponse = [this](const HttpResponse& r) { note("response"); response = r; };
        h.onData = [this](const Data& d) {
            // A run of data events is logged once, because the number of pieces a body arrives in
            // is not fixed. A body in five pieces still logs response, data, finish, while body
            // collects all the bytes.
            if (events.empty() || events.back() != "data") note("data");
            body += stringFromData(d);
        };
        h.onFinish = [this] { note("finish"); ended = true; };
        h.onFailure = [this](const Error& e) { note("failure"); error = e; ended = true; };
        return h;
    }
    void note(std::string event) {
        allOnMainThread = allOnMainThread && RunLoop::isMainThread();
        events.push_back(std::move(event));
    }
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersBodyAndSendsTheRequestAsGiven) {
    HttpTestServer::Answer answer;
    answer.status = 201;
    answer.headers.set("X-Answer", "forty-two");
    answer.headers.set("Content-Type", "application/json");
    answer.body = "{\"ok\":1}";
    server.route("/serverapp/", answer);

    HttpRequest request(server.url("/serverapp/?MOD=LOG_USE&UID=abc"), 5);
    request.headers.set("X-FAULTLINE-API-KEY", "key-1");
    request.cachePolicy = HttpRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    Error error;
    const auto response = client.send(request, &error);

    ASSERT_TRUE(response) << error.localizedDescription();
    EXPECT_EQ(response->statusCode, 201);
    // Set as X-Answer and read as x-answer: looking up a field must ignore case.
    EXPECT_EQ(response->headers.value("x-answer"), "forty-two");
    EXPECT_EQ(response->headers.value("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(stringFromData(response->body), "{\"ok\":1}");
    EXPECT_EQ(response->url, request.url);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/serverapp/");
    EXPECT_EQ(requests[0].query, "MOD=LOG_USE&UID=abc");
    EXPECT_EQ(requests[0].headers.value("x-faultline-api-key"), "key-1");
    // libcurl can add an Expect field by itself to some requests; the server must see none here.
    EXPECT_FALSE(requests[0].headers.contains("Expect"));
}

TEST_F(HttpClientTest, PostSendsItsBodyByteForByte) {
    server.route("/upload", {});
    HttpRequest request(server.url("/upload"), 5);
    request.method = "POST";
    request.headers.set("Content-Type", "multipart/form-data; boundary=AaB03x");
    // The explicit length keeps the NUL, at which a plain C string would end: 19 bytes for the
    // first line with its break, 10 for the second, then the NUL and 0xff make 31.
    const std::string body = std::string("MIME-Version: 1.0\r\n--AaB03x\r\n\0\xff", 31) + std::string(200000, 'z');
    request.body = dataFromString(body);

    const auto response = client.send(request);

    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.value("content-type"), "multipart/form-data; boundary=AaB03x");
    EXPECT_EQ(requests[0].body, body);
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotAFailure) {
    // The path has no route, so the server answers 404. Callers have to look at statusCode
    // themselves, as send() returns a response and not an empty result.
    const auto response = client.send(HttpRequest(server.url("/nowhere"), 5));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 404);
    EXPECT_EQ(stringFromData(response->body), "not found");
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndTheFinalUrlReported) {
    // The first hop names only a path and the second a full URL, so both forms of Location have to
    // be resolved.
    server.route("/old", HttpTestServer::Answer::redirect("/middle", 301));
    server.route("/middle", HttpTestServer::Answer::redirect(server.url("/new?x=1")));
    HttpTestServer::Answer final;
    final.body = "arrived";
    server.route("/new", final);

    const auto response = client.send(HttpRequest(server.url("/old"), 5));

    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(stringFromData(response->body), "arrived");
    EXPECT_EQ(response->url, server.url("/new?x=1"));
    EXPECT_FALSE(response->headers.contains("Location")) << "headers must be the final answer's";
    // Two redirects and the final answer.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpClientTest, EndlessRedirectsFailAfterTheLimit) {
    server.route("/loop", HttpTestServer::Answer::redirect("/loop"));
    Error error;
    EXPECT_FALSE(client.send(HttpRequest(server.url("/loop"), 5), &error));
    EXPECT_EQ(error.domain(), HttpClient::kErrorDomain);
    EXPECT_EQ(error.code(), CURLE_TOO_MANY_REDIRECTS);
    // The first request is not a redirect, so a limit of n follows means n + 1 requests at the
    // server.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(HttpClient::kMaxRedirects + 1));
}

TEST_F(HttpClientTest, ServerThatNeverAnswersTimesOutAfterTheIdleLimit) {
    HttpTestServer::Answer silent;
    silent.neverAnswer = true;
    server.route("/silent", silent);

    const auto started = std::chrono::steady_clock::now();
    Error error;
    // The limit is in seconds, so 0.3 is the 300ms checked below.
    EXPECT_FALSE(client.send(HttpRequest(server.url("/silent"), 0.3), &error));
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(error.domain(), HttpClient::kErrorDomain);
    EXPECT_EQ(error.code(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_NE(error.localizedDescription().find("Timeout"), std::string::npos) << error.localizedDescription();
    EXPECT_EQ(error.userInfo().at(HttpClient::kFailingURLKey), server.url("/silent"));
    // The lower bound catches a request given up too early. The upper one is ten times the limit,
    // to leave room for a slow machine while still catching a limit that is ignored.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
}

TEST_F(HttpClientTest, AnswerArrivingWithinTheTimeOutIsNotCutShort) {
    HttpTestServer::Answer late;
    // The delay is a tenth of the two-second limit, so a loaded machine should not turn this into
    // a time-out.
    late.delay = 200ms;
    late.body = "late but fine";
    server.route("/late", late);
    const auto response = client.send(HttpRequest(server.url("/late"), 2));
    ASSERT_TRUE(response);
    EXPECT_EQ(stringFromData(response->body), "late but fine");
}

// Trailer fields come after the body, too late for the answer's fields, whether or not any
// body byte came before them; one that looks like a status line starts no new answer.
TEST_F(HttpClientTest, TrailersOfAChunkedBodyAreNotAnswerFields) {
    constexpr const char* kFinalHead = "HTTP/1.1 200 OK\r\nX-Field: f\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* path;
        bool interim;       // a 103 answer comes first, the final head in its body
        // Chunked coding written by hand: in the two-byte case "2" announces "ok", the chunk of
        // size 0 ends the body, and the trailer fields run from there to the blank line.
        const char* chunks;
        const char* body;
    } cases[] = {
        {"/empty", false, "0\r\nX-Trailer: t\r\n\r\n", ""},
        {"/two-bytes", false, "2\r\nok\r\n0\r\nX-Trailer: t\r\n\r\n", "ok"},
        {"/empty-status-like", false, "0\r\nHTTP/1.1: forged\r\nX-Trailer: t\r\n\r\n", ""},
        {"/after-interim", true, "0\r\nHTTP/1.1: forged\r\nX-Trailer: t\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        HttpTestServer::Answer answer;
        if (c.interim) {
            answer.status = 103;
            answer.headers.set("X-Hint", "h");
            answer.body = std::string(kFinalHead) + c.chunks;
        } else {
            // The server passes the field on and sends the body as given, which lets the test
            // place its own trailers after the last chunk.
            answer.headers.set("Transfer-Encoding", "chunked");
            answer.headers.set("X-Field", "f");
            answer.body = c.chunks;
        }
        answer.closeDelimited = true;  // no Content-Length beside the chunks
        server.route(c.path, answer);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Error error;
        const auto response = client.send(HttpRequest(server.url(c.path), 5), &error);
        ASSERT_TRUE(response) << error.localizedDescription();
        EXPECT_EQ(response->statusCode, 200);
        EXPECT_EQ(stringFromData(response->body), c.body);
        // This also guards against the trailer "HTTP/1.1: forged" being taken for a status line: a
        // new answer begun there would drop the fields gathered so far, X-Field among them.
        EXPECT_EQ(response->headers.value("X-Field"), "f");
        EXPECT_FALSE(response->headers.contains("X-Trailer"));
        EXPECT_FALSE(response->headers.contains("X-Hint"));
    }
}

// A connection that closes before the blank line ending the answer's header fields has
// given no whole answer, whatever fields came; nor a redirect to follow, which the policy
// would not have checked.
TEST_F(HttpClientTest, AnAnswerCutWithinItsHeaderFieldsIsAFailure) {
    // Answers 200, so a redirect that was wrongly followed would look like a success.
    server.route("/elsewhere", {});
    // The same port under the name localhost, so a followed redirect would still reach this server
    // and be found by the check at the end.
    const std::string otherHost = "http://localhost:" + std::to_string(server.port()) + "/elsewhere";
    const struct {
        const char* path;
        std::string cutHead;  // after an interim answer, so the server can send it raw
    } cases[] = {
        {"/after-a-field", "HTTP/1.1 200 OK\r\nX-Field: f\r\n"},
        {"/after-the-status", "HTTP/1.1 200 OK\r\n"},
        {"/redirect", "HTTP/1.1 302 Found\r\nLocation: " + otherHost + "\r\n"},
    };
    for (const auto& c : cases) {
        HttpTestServer::Answer answer;
        answer.status = 103;
        answer.body = c.cutHead;
        // The close of the connection right after cutHead is what cuts the head; no blank line was
        // sent before it.
        answer.closeDelimited = true;
        server.route(c.path, answer);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest request(server.url(c.path), 5);
        request.redirectPolicy = HttpRequest::RedirectPolicy::SameHost;
        Error error;
        EXPECT_FALSE(client.send(request, &error));
        // The redirect case must give this code too: the cut is reported before its Location
        // counts for anything.
        EXPECT_EQ(error.code(), CURLE_PARTIAL_FILE) << error.localizedDescription();

        EventLog log;
        client.start(request, executorFor(RunLoop::main()), log.handlers());
        ASSERT_TRUE(test::runUntil([&] { return log.ended; }));
        // No "response" comes first, so a caller never acts on a status or fields from a head that
        // was not complete.
        EXPECT_EQ(log.events, std::vector<std::string>{"failure"});
    }
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/elsewhere") << "a cut redirect was followed";
}

TEST_F(HttpClientTest, SizeCapRefusesLargerAnswersWithOrWithoutALength) {
    struct Case {
        const char* path;
        std::size_t bodySize;
        bool closeDelimited;
        bool accepted;
    };
    // The cap set below is 1000 and inclusive. A length announced in the head can be refused from
    // the head alone, while without one the bytes have to be counted as they come in.
    const Case cases[] = {
        {"/announced-large", 5000, false, false},
        {"/unannounced-large", 200000, true, false},
        {"/at-the-cap", 1000, true, true},
        {"/small", 10, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpTestServer::Answer answer;
        answer.body = std::string(c.bodySize, 'b');
        answer.closeDelimited = c.closeDelimited;
        server.route(c.path, answer);
        HttpRequest request(server.url(c.path), 5);
        request.maxResponseBytes = 1000;
        Error error;
        const auto response = client.send(request, &error);
        if (c.accepted) {
            ASSERT_TRUE(response) << error.localizedDescription();
            EXPECT_EQ(response->body.size(), c.bodySize);
        } else {
            EXPECT_FALSE(response);
            // The same code with or without an announced length, so callers need only one check.
            EXPECT_EQ(error.code(), CURLE_FILESIZE_EXCEEDED) << error.localizedDescription();
        }
    }
}

// A request that cuts at the cap ends as answered, with its status and the body's start,
// whatever length the server announced; the rest is never held.
TEST_F(HttpClientTest, ACutAnswerEndsWithItsStatusAndTheBodyUpToTheCap) {
    struct Case {
        const char* path;
        int status;
        std::size_t bodySize;
        bool closeDelimited;
    };
    // Sizes lie on both sides of the 1000-byte cap: 1001 must lose exactly its last byte, 1000 and
    // 10 must come whole. The 201 and 500 rows show that the cut leaves the status alone.
    const Case cases[] = {
        {"/announced-large", 201, 5000, false},
        {"/unannounced-large", 200, 2000000, true},
        {"/error-large", 500, 300000, false},
        {"/one-past", 200, 1001, false},
        {"/at-the-cap", 200, 1000, true},
        {"/small", 200, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpTestServer::Answer answer;
        answer.status = c.status;
        // A repeating alphabet, so that bytes lost, doubled or out of order change the text; a
        // body of one letter could only show a wrong length. Byte 26 is 'a' again.
        for (std::size_t i = 0; i < c.bodySize; ++i) answer.body += static_cast<char>('a' + i % 26);
        answer.closeDelimited = c.closeDelimited;
        server.route(c.path, answer);
        HttpRequest request(server.url(c.path), 5);
        request.maxResponseBytes = 1000;
        // Without this line the larger answers would fail, as in the test above where pastTheCap
        // keeps its default.
        request.pastTheCap = HttpRequest::PastTheCap::Cut;
        Error error;
        const auto response = client.send(request, &error);
        ASSERT_TRUE(response) << error.localizedDescription();
        EXPECT_EQ(response->statusCode, c.status);
        // substr stops at the end of a shorter string, so the same line checks the ten-byte body
        // whole.
        EXPECT_EQ(stringFromData(response->body), answer.body.substr(0, 1000));

        EventLog log;
        client.start(request, executorFor(RunLoop::main()), log.handlers());
        ASSERT_TRUE(test::runUntil([&] { return log.ended; }));
        // Stopping the transfer early must not come through as a failure on the asynchronous path
        // either.
        EXPECT_EQ(log.events.back(), "finish");
        EXPECT_EQ(log.response.statusCode, c.status);
        EXPECT_EQ(log.body, answer.body.substr(0, 1000));
    }
}

// Caller text that would send the request elsewhere or reshape its head (a NUL ends the
// URL where curl reads it, a line break starts a field of its own) is refused.
TEST_F(HttpClientTest, RequestsThatMustNotGoOutAreRefusedBeforeAnyIo) {
    struct Case {
        std::string url;
        CURLcode code;
        // The defaults are fit to send, so each row names just the part that gets the request
        // refused.
        std::string method = "GET";
        std::string headerName = "X-Value";
        std::string headerValue = "v";
    };
    const std::string here = "127.0.0.1:" + std::to_string(server.port());
    // Strings holding a NUL need their length spelled out, or the text would end there and the row
    // would test another URL. The 30 is 16 characters up to the address's end, the NUL, and 13 for
    // ".example.com:". A URL with no scheme or host counts as malformed, and one with another
    // scheme as unsupported.
    const Case cases[] = {
        {.url = "ftp://" + here + "/file", .code = CURLE_UNSUPPORTED_PROTOCOL},
        {.url = "file:///etc/passwd", .code = CURLE_UNSUPPORTED_PROTOCOL},
        {.url = "/serverapp/?MOD=GET_NEWS", .code = CURLE_URL_MALFORMAT},
        {.url = "http://" + here + "/x?a=1 HTTP/1.1\r\nX-Injected: 1", .code = CURLE_URL_MALFORMAT},
        {.url = "http://" + here + "/x y", .code = CURLE_URL_MALFORMAT},
        {.url = "http://" + here + std::string("/x\0/../elsewhere", 16), .code = CURLE_URL_MALFORMAT},
        {.url = std::string("http://127.0.0.1\0.example.com:", 30) + std::to_string(server.port()) + "/x",
         .code = CURLE_URL_MALFORMAT},
        {.url = server.url("/x"), .code = CURLE_BAD_FUNCTION_ARGUMENT, .headerValue = "v\r\nX-Injected: 1"},
        {.url = server.url("/x"), .code = CURLE_BAD_FUNCTION_ARGUMENT, .headerValue = std::string("v\0w", 3)},
        {.url = server.url("/x"), .code = CURLE_BAD_FUNCTION_ARGUMENT, .headerName = "X-A\r\nX-Injected"},
        {.url = server.url("/x"), .code = CURLE_BAD_FUNCTION_ARGUMENT, .method = "GET /y HTTP/1.1\r\nX-Injected: 1\r\n"},
        {.url = server.url("/x"), .code = CURLE_BAD_FUNCTION_ARGUMENT, .method = "GET\tX"},
    };
    for (const auto& c : cases) {
        // PrintToString escapes line breaks and NULs, so the trace of a failing row stays readable
        // on one line.
        SCOPED_TRACE(testing::PrintToString(c.url) + " " + testing::PrintToString(c.method) + " " +
                     testing::PrintToString(c.headerName) + " " + testing::PrintToString(c.headerValue));
        HttpRequest request(c.url, 5);
        request.method = c.method;
        request.headers.set(c.headerName, c.headerValue);
        Error error;
        EXPECT_FALSE(client.send(request, &error));
        EXPECT_EQ(error.domain(), HttpClient::kErrorDomain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_FALSE(error.localizedDescription().empty());

        // The same request through start(): a refusal must reach onFailure through the executor,
        // or a caller waiting for its end would wait forever.
        EventLog log;
        client.start(request, executorFor(RunLoop::main()), log.handlers());
        ASSERT_TRUE(test::runUntil([&] { return log.ended; }));
        EXPECT_EQ(log.events, std::vector<std::string>{"failure"});
        EXPECT_EQ(log.error.code(), c.code);
    }
    // One check after the loop covers both calls of every row.
    EXPECT_TRUE(server.requests().empty());
}

// The body's framing is the client's to give: a length of the caller's that the body does
// not have, or a transfer coding (which curl leaves unapplied to a request without a body),
// would have the server read part of the body, or the next request on the connection, as a
// request of its own.
TEST_F(HttpClientTest, FramingFieldsOfTheCallersMustAgreeWithTheBody) {
    server.route("/upload", {});
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    // "05" is accepted for a five-byte body, so it is the number that counts, not its spelling.
    // With 500 announced for five bytes, a server would wait for 495 more and take them from
    // whatever came next on the connection.
    const struct {
        const char* method;
        const char* name;
        std::string value;
        std::string body;
        bool sent;
    } cases[] = {
        {"POST", "Content-Length", "5", "hello", true},
        {"GET", "Content-Length", "0", "", true},
        {"POST", "Content-Length", "5", "hello" + smuggled, false},
        {"POST", "content-length", "500", "hello", false},
        {"GET", "Content-Length", "5", "", false},
        {"POST", "Content-Length", "05", "hello", true},
        {"POST", "Transfer-Encoding", "chunked", "hello", false},
        {"GET", "Transfer-Encoding", "chunked", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.name + ": " + c.value);
        HttpRequest request(server.url("/upload"), 5);
        request.method = c.method;
        request.headers.set(c.name, c.value);
        request.body = dataFromString(c.body);
        // The server is shared by all rows and also hears the plain request that ends each one, so
        // only the growth in the count says whether this row's request went out.
        const auto heardBefore = server.requests().size();
        Error error;
        const auto response = client.send(request, &error);
        if (c.sent) {
            ASSERT_TRUE(response) << error.localizedDescription();
            // Asserted before back() is read, so that the body compared belongs to this row.
            ASSERT_EQ(server.requests().size(), heardBefore + 1);
            EXPECT_EQ(server.requests().back().body, c.body);
        } else {
            EXPECT_FALSE(response);
            EXPECT_EQ(error.code(), CURLE_BAD_FUNCTION_ARGUMENT) << error.localizedDescription();
        }
        // What a smuggled request would have done by now, on the connection the next one takes.
        EXPECT_TRUE(client.send(HttpRequest(server.url("/upload"), 5)));
    }
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/smuggled");
}

// The threads of this process with the engine's name.
int engineThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        // getline drops the line break that ends the file, which the comparison needs. If the
        // thread ends before its file is opened, name stays empty and counts as nothing.
        std::getline(std::ifstream(task.path() / "comm"), name);
        count += name == "pf.http";
    }
    return count;
}

// A client made at start costs no thread until something is sent; a synchronous request
// from the engine's own thread (a handler run where the engine raises it) would wait on
// itself, and is refused.
TEST(HttpClientThreadTest, TheEngineStartsWithTheFirstRequestAndRefusesToWaitOnItself) {
    HttpTestServer server;
    server.route("/here", {});
    // A baseline, so that an engine thread already running in this process does not upset the
    // counts; only differences from it are checked.
    const int before = engineThreads();
    auto client = std::make_unique<HttpClient>();
    EXPECT_EQ(engineThreads(), before) << "a client that sent nothing started its thread";

    std::optional<Error> refused;
    // Written on the engine's thread and read on this one. As it is atomic and set after refused,
    // seeing it true also means that the value of refused can be read here.
    std::atomic<bool> finished{false};
    HttpHandlers handlers;
    handlers.onResponse = [&](const HttpResponse&) {
        Error error;
        // Left empty if the nested request is answered, which the check for a value further down
        // turns into a failure.
        if (!client->send(HttpRequest(server.url("/here"), 5), &error)) refused = error;
    };
    handlers.onFinish = [&] {
        finished = true;
        RunLoop::main().post([] {});  // wakes the waiting test
    };
    // This executor calls each handler on the spot, which is what puts onResponse on the engine's
    // own thread. With a run loop's executor the nested send() would run on that loop's thread and
    // the refusal would go untested.
    client->start(HttpRequest(server.url("/here"), 5), [](std::function<void()> call) { call(); }, handlers);
    ASSERT_TRUE(test::runUntil([&] { return finished.load(); }));
    // Exactly one thread more: the nested request must not have started another.
    EXPECT_EQ(engineThreads(), before + 1);
    ASSERT_TRUE(refused.has_value()) << "a request from the engine's thread went out";
    EXPECT_EQ(refused->code(), CURLE_RECURSIVE_API_CALL);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, AsyncEventsArriveOnTheChosenLoopInOrder) {
    HttpTestServer::Answer answer;
    answer.headers.set("Content-Type", "application/x-plist");
    answer.body = std::string(300000, 'p');  // several chunks
    server.route("/big", answer);

    EventLog log;
    const auto task = client.start(HttpRequest(server.url("/big"), 5), executorFor(RunLoop::main()), log.handlers());
    ASSERT_TRUE(test::runUntil([&] { return log.ended; }));

    EXPECT_EQ(log.events, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_TRUE(log.allOnMainThread);
    EXPECT_EQ(log.response.statusCode, 200);
    EXPECT_EQ(log.response.headers.value("content-type"), "application/x-plist");
    // With start() the body goes only to onData, and the response handed to onResponse comes
    // without it.
    EXPECT_TRUE(log.response.body.empty());
    EXPECT_EQ(log.body, answer.body);
}

TEST_F(HttpClientTest, AsyncEventsCanRunOnAnotherRunLoopThread) {
    server.route("/here", {});
    RunLoopThread worker("http-test");
    // Starts true and is combined with &&, so one handler on the wrong thread leaves it false for
    // good.
    std::atomic<bool> onWorker{true};
    std::atomic<bool> finished{false};
    HttpHandlers handlers;
    handlers.onResponse = [&](const HttpResponse&) { onWorker = onWorker && worker.loop().isCurrent(); };
    handlers.onFinish = [&] {
        onWorker = onWorker && worker.loop().isCurrent();
        finished = true;
        RunLoop::main().post([] {});  // wakes the waiting test
    };
    // Handlers run on the worker while this thread turns the main loop, hence the atomics above
    // and the post to main that ends the wait.
    client.start(HttpRequest(server.url("/here"), 5), executorFor(worker.loop()), handlers);
    ASSERT_TRUE(test::runUntil([&] { return finished.load(); }));
    EXPECT_TRUE(onWorker);
}

TEST_F(HttpClientTest, AsyncTimeOutIsAFailureWithoutFinish) {
    HttpTestServer::Answer silent;
    silent.neverAnswer = true;
    server.route("/silent", silent);
    EventLog log;
    client.start(HttpRequest(server.url("/silent"), 0.2), executorFor(RunLoop::main()), log.handlers());
    ASSERT_TRUE(test::runUntil([&] { return log.ended; }));
    // Without a head there is no response to report, and a failure is the last event, so code
    // placed in onFinish does not run after a time-out.
    EXPECT_EQ(log.events, std::vector<std::string>{"failure"});
    EXPECT_EQ(log.error.code(), CURLE_OPERATION_TIMEDOUT);
}

TEST_F(HttpClientTest, CancelledRequestReportsNothingMore) {
    HttpTestServer::Answer soon;
    soon.delay = 50ms;
    server.route("/soon", soon);
    HttpTestServer::Answer later;
    later.delay = 300ms;
    server.route("/later", later);

    EventLog cancelled;
    const auto task = client.start(HttpRequest(server.url("/soon"), 5), executorFor(RunLoop::main()), cancelled.handlers());
    // Makes sure the request has reached the server, so the cancel meets a transfer under way and
    // not one still waiting to be sent.
    ASSERT_TRUE(server.waitForRequests(1));
    task->cancel();
    // Cancelling twice must do no more than cancelling once.
    task->cancel();

    // A request that answers well after the cancelled one would have: had the cancel not
    // held, the first one's events would be in by the time this one ends.
    EventLog witness;
    client.start(HttpRequest(server.url("/later"), 5), executorFor(RunLoop::main()), witness.handlers());
    ASSERT_TRUE(test::runUntil([&] { return witness.ended; }));
    // The routed answer has no body, so no data event stands between the two.
    EXPECT_EQ(witness.events, (std::vector<std::string>{"response", "finish"}));
    EXPECT_TRUE(cancelled.events.empty());
}

TEST_F(HttpClientTest, HeldRequestsWaitForTheLastHoldThenGoOutInOrder) {
    for (const char* path : {"/first", "/second", "/cancelled", "/witness"}) server.route(path, {});
    // Two holds at once: requests stay back until both have been let go, in whichever order.
    auto outer = client.holdRequests();
    auto inner = client.holdRequests();
    EventLog first;
    EventLog second;
    EventLog cancelled;
    client.start(HttpRequest(server.url("/first"), 5), executorFor(RunLoop::main()), first.handlers());
    // Cancelled while held back, so it must neither go out when the hold ends nor report anything.
    client.start(HttpRequest(server.url("/cancelled"), 5), executorFor(RunLoop::main()), cancelled.handlers())->cancel();
    client.start(HttpRequest(server.url("/second"), 5), executorFor(RunLoop::main()), second.handlers());

    // Another client's request, started after them, is answered while they wait.
    HttpClient other;
    // The first of the two releases must let nothing out.
    inner.reset();
    ASSERT_TRUE(other.send(HttpRequest(server.url("/witness"), 5)));
    // Only the other client's request was heard, which also shows that a hold binds the client it
    // was taken from and no other.
    ASSERT_EQ(server.requests().size(), 1u);

    outer.reset();
    ASSERT_TRUE(test::runUntil([&] { return first.ended && second.ended; }));
    EXPECT_EQ(first.events, (std::vector<std::string>{"response", "finish"}));
    EXPECT_EQ(second.events, (std::vector<std::string>{"response", "finish"}));
    EXPECT_TRUE(cancelled.events.empty());
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    // Asserted first because the lines below index into paths and sort from its second entry.
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], "/witness");
    // The server may record the two in either order. Sorting from the second entry leaves
    // "/witness" in its place and puts "/first" before "/second", as the expected list has them.
    std::sort(paths.begin() + 1, paths.end());  // the two go out together
    EXPECT_EQ(paths, (std::vector<std::string>{"/witness", "/first", "/second"}));
}

TEST_F(HttpClientTest, ARequestRefusedWhileHeldFailsWhenTheHoldEnds) {
    // A hold keeps back outcomes as well as traffic: even a request that could never go out must
    // stay silent until the hold ends.
    auto hold = client.holdRequests();
    EventLog log;
    client.start(HttpRequest("file:///etc/passwd", 5), executorFor(RunLoop::main()), log.handlers());
    RunLoop::main().runOnce(std::chrono::nanoseconds(0));  // unheld, the refusal is already queued
    EXPECT_TRUE(log.events.empty());
    hold.reset();
    ASSERT_TRUE(test::runUntil([&] { return log.ended; }));
    EXPECT_EQ(log.events, std::vector<std::string>{"failure"});
    EXPECT_EQ(log.error.code(), CURLE_UNSUPPORTED_PROTOCOL);
}

TEST_F(HttpClientTest, FinishingWaitsForWhatWasSentAndNoLongerThanAsked) {
    HttpTestServer::Answer slow;
    slow.delay = 400ms;
    server.route("/slow", slow);
    server.route("/cancelled", slow);
    // With nothing under way, a wait of zero length succeeds.
    EXPECT_TRUE(client.finishRequests(0s));  // nothing sent yet

    EventLog log;
    EventLog cancelled;
    client.start(HttpRequest(server.url("/slow"), 5), executorFor(RunLoop::main()), log.handlers());
    client.start(HttpRequest(server.url("/cancelled"), 5), executorFor(RunLoop::main()), cancelled.handlers())
        ->cancel();
    // 20ms is far below the server's 400ms delay, so the wait gives up. That must leave the
    // request running, as the next wait and the log's finish show.
    EXPECT_FALSE(client.finishRequests(20ms));
    EXPECT_TRUE(client.finishRequests(10s));
    // A wait that returned true says the events were handed to the executor, not that they ran;
    // the main loop still has to turn for them.
    ASSERT_TRUE(test::runUntil([&] { return log.ended; }));
    EXPECT_EQ(log.events, (std::vector<std::string>{"response", "finish"}));
}

// A caller whose handlers hold its own request, as a transaction that keeps itself alive
// until its request ends does: only the request's end lets it go.
struct SelfHeldCaller : std::enable_shared_from_this<SelfHeldCaller> {
    // This object owns the task, while the failure handler owns this object. The reset() in that
    // handler breaks the ring; without a failure event the object would stay alive.
    std::shared_ptr<HttpTask> task;

    // Call it only on an object already owned by a shared_ptr, since shared_from_this() throws
    // otherwise.
    void start(HttpClient& client, HttpRequest request, EventLog& log) {
        HttpHandlers handlers = log.handlers();
        // The captures are made before the assignment, so note holds the log's own handler and not
        // the new one. It runs first, so the failure is logged before the task is let go.
        handlers.onFailure = [self = shared_from_this(), note = handlers.onFailure](const Error& e) {
            note(e);
            self->task.reset();
        };
        task = client.start(std::move(request), executorFor(RunLoop::main()), handlers);
    }
};

// Every request the client's end catches ends once, as cancelled, on its own executor: one
// on the wire, one held back, one waiting in send(); one the caller cancelled hears nothing.
TEST_F(HttpClientTest, EndingTheClientEndsEveryRequestUnderWayOnceAsCancelled) {
    // No request gets an answer, and each has a limit of 30 seconds, so within this test only the
    // client's end or a cancel should finish one.
    HttpTestServer::Answer silent;
    silent.neverAnswer = true;
    for (const char* path : {"/wire", "/send", "/cancelled", "/held"}) server.route(path, silent);
    // Held by a pointer apart from the fixture's client, so the test can choose the moment it is
    // destroyed.
    auto ending = std::make_unique<HttpClient>();

    EventLog wire;
    std::weak_ptr<SelfHeldCaller> wireCaller;
    {
        // Owned only within this block. After it, nothing but the request keeps the caller alive,
        // and the weak pointer taken below lets the test see when it goes.
        auto caller = std::make_shared<SelfHeldCaller>();
        caller->start(*ending, HttpRequest(server.url("/wire"), 30), wire);
        wireCaller = caller;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Error> sendError;
    bool sendReturned = false;
    // send() blocks its caller, so it needs a thread of its own. The raw pointer is copied because
    // this thread resets ending while that call is still inside the client.
    std::thread sender([&, client = ending.get()] {
        Error error;
        const bool answered = client->send(HttpRequest(server.url("/send"), 30), &error).has_value();
        // The error and the flag change under one lock, so the waiting side never sees
        // sendReturned without the error that belongs to it.
        std::lock_guard lock(mutex);
        if (!answered) sendError = error;
        sendReturned = true;
        changed.notify_all();
    });
    // Both /wire and /send must be at the server before the client ends, or they would not be
    // tested as requests on the wire.
    ASSERT_TRUE(server.waitForRequests(2));

    EventLog cancelled;
    ending->start(HttpRequest(server.url("/cancelled"), 30), executorFor(RunLoop::main()), cancelled.handlers())->cancel();
    // Taken after the others were started, so it keeps back only /held, and it is still in force
    // when the client is destroyed.
    const auto hold = ending->holdRequests();
    EventLog held;
    ending->start(HttpRequest(server.url("/held"), 30), executorFor(RunLoop::main()), held.handlers());

    // The client's destructor runs here with all of these requests open; they must end because of
    // it, not by their own time limits.
    ending.reset();
    bool returned = false;
    {
        std::unique_lock lock(mutex);
        // The wait is bounded so that a send() which never returns fails the test and does not
        // hang it. The predicate covers the case where the notice came before the wait began.
        returned = changed.wait_for(lock, 10s, [&] { return sendReturned; });
        if (returned) {
            EXPECT_EQ(sendError.value_or(Error()).code(), CURLE_ABORTED_BY_CALLBACK)
                << "send() must fail as cancelled";
        }
    }
    if (returned) {
        // A std::thread that is still joinable when destroyed ends the whole process, so each
        // branch must join or detach it.
        sender.join();
    } else {
        ADD_FAILURE() << "send() still waits for a client that is gone";
        sender.detach();
    }

    // The failures were posted to the main loop, so they run only while it turns here, after the
    // client is already gone.
    ASSERT_TRUE(test::runUntil([&] { return wire.ended && held.ended; }))
        << "a request under way when the client went never ended";
    // One more pass without waiting, so that a second failure or an event of the cancelled request
    // would be in the logs before they are checked.
    RunLoop::main().runOnce(std::chrono::nanoseconds(0));
    for (const EventLog* log : {&wire, &held}) {
        EXPECT_EQ(log->events, std::vector<std::string>{"failure"});
        EXPECT_EQ(log->error.domain(), HttpClient::kErrorDomain);
        EXPECT_EQ(log->error.code(), CURLE_ABORTED_BY_CALLBACK);
        EXPECT_TRUE(log->allOnMainThread);
    }
    // Even a request that never went out names its URL in the error.
    EXPECT_EQ(held.error.userInfo().at(HttpClient::kFailingURLKey), server.url("/held"));
    // True only if the failure handler ran and its hold on the caller went with it.
    EXPECT_TRUE(wireCaller.expired()) << "the caller holding its own request was never let go";
    EXPECT_TRUE(cancelled.events.empty());
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/held") << "a held request went out";
}

// Waiting for the requests to finish is how the app lets its answers run before it quits:
// when the wait ends, the last answer must already be on its loop.
TEST_F(HttpClientTest, WhenFinishingEndsEveryAnswerIsOnItsLoop) {
    server.route("/quick", {});
    EventLog log;
    // A post that takes a while, as one to a busy loop can.
    const Executor slowPost = [](std::function<void()> fn) {
        // Widens the gap between the answer's arrival and its being queued. If finishRequests()
        // returned before this call was through, the loop below would have no finish to run.
        std::this_thread::sleep_for(30ms);
        RunLoop::main().post(std::move(fn));
    };
    client.start(HttpRequest(server.url("/quick"), 5), slowPost, log.handlers());
    ASSERT_TRUE(client.finishRequests(10s));
    // One turn and not runUntil: a longer wait would hide an answer queued only after
    // finishRequests() had returned.
    RunLoop::main().runOnce();
    EXPECT_TRUE(log.ended);
}

} // namespace
} // namespace pf
