// The report server as a test peer: its TLS with the CA it makes, its scripted answers, and
// the log of what it received with the bodies decoded. Requests go out through pf::HttpClient
// trusting only the server's CA; Python's ssl module checks the certificate independently.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/http/HttpClient.h"
#include "platform/values/Text.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunCommand.h"

namespace pf::test {
namespace {

using namespace std::chrono_literals;

// Makes one complete gzip member, so that joining two results gives a body of two members.
std::string gzipped(const std::string& text) {
    z_stream stream{};
    // Adding 16 to the window bits selects the gzip header and trailer in place of zlib's own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // compressBound reckons with zlib's shorter wrapping, and the 32 bytes more cover the gzip
    // one. With room for everything, a single deflate call with Z_FINISH is enough.
    std::string out(compressBound(text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Inflates one member of at most 4096 bytes. Cut input, a damaged stream or a longer text does not
// reach Z_STREAM_END and gives the marker text, which then fails the caller's comparison.
std::string gunzipped(const std::string& bytes) {
    z_stream stream{};
    inflateInit2(&stream, 16 + MAX_WBITS);
    std::string out(4096, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return rc == Z_STREAM_END ? out : "<not gzip>";
}

// Sends `bytes` to 127.0.0.1:port on a connection of its own, ends its sending side, and
// returns all the server sent until it closed; "<no end>" appended if it did not within the wait.
std::string exchange(std::uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "<no socket>";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each single recv, so a server that keeps the connection open ends up as "<no end>"
    // and doesn't hang the test.
    const timeval patience{std::chrono::duration_cast<std::chrono::seconds>(kPeerWait).count(), 0};
    // The chain stops at the first step that fails, and one flag stands for all of them. Ending
    // the sending side last tells the server that no more bytes will come, which is how it can
    // notice a body cut short.
    const bool sent = ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience) == 0 &&
                      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
                      ::shutdown(fd, SHUT_WR) == 0;
    std::string answer = sent ? "" : "<not sent>";
    char buffer[4096];
    // Zero bytes mean that the server closed in order. An error, whether a time-out or a reset,
    // adds the mark, so it can't pass for a clean end.
    while (sent) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            answer += "<no end>";
            break;
        }
        answer.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return answer;
}

// The test framework builds a new fixture for each test, so every test starts with its own server,
// an empty log and no routes.
class ReportServerTest : public testing::Test {
protected:
    // The members are built before this body runs, so the server has its CA file by the time the
    // client is told to trust it.
    ReportServerTest() { client.setTrustAnchorFile(server.caFile()); }

    // A status such as 404 is still a response. nullopt means that none came, and `error` then
    // says why.
    std::optional<HttpResponse> get(const std::string& path, Error* error = nullptr) {
        return client.send(HttpRequest(server.url(path), 10), error);
    }

    // Takes a whole URL where get takes a path, so a test can choose HTTPS or plain HTTP. A failed
    // request is recorded here with its error, which lets callers that only want the log ignore
    // the result.
    std::optional<HttpResponse> post(const std::string& url, const std::string& contentType, const std::string& body,
                                     const std::string& contentEncoding = {}) {
        HttpRequest request(url, 10);
        request.method = "POST";
        request.headers.set("Content-Type", contentType);
        if (!contentEncoding.empty()) request.headers.set("Content-Encoding", contentEncoding);
        request.body = Data(body.begin(), body.end());
        Error error;
        auto response = client.send(request, &error);
        EXPECT_TRUE(response) << error.localizedDescription();
        return response;
    }

    ReportServer server;
    HttpClient client;
};

TEST_F(ReportServerTest, ItsCertificateVerifiesForItsNamesAgainstItsCaOnly) {
    // Python's own TLS stack: the chain and the host name, with nothing but the CA trusted.
    const std::string check =
        "import socket, ssl, sys\n"
        "ctx = ssl.create_default_context(cafile=sys.argv[1]) if sys.argv[1] else ssl.create_default_context()\n"
        "with socket.create_connection(('127.0.0.1', int(sys.argv[2])), timeout=10) as raw:\n"
        "    try:\n"
        "        ctx.wrap_socket(raw, server_hostname=sys.argv[3]).close()\n"
        "    except ssl.SSLCertVerificationError:\n"
        "        sys.exit(3)\n";
    // The Python script exits with 3 only when verification fails. Any other exception ends it
    // with Python's status of 1, so a refused connection cannot pass for a rejected certificate.
    const std::string port = std::to_string(server.httpsPort());
    const struct {
        const char* name;
        std::string ca;
        const char* host;
        int status;
    } cases[] = {
        {"by address", server.caFile(), "127.0.0.1", 0},
        {"by name", server.caFile(), "localhost", 0},
        {"another name", server.caFile(), "reports.example.com", 3},
        {"the system's anchors", "", "localhost", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runCommand({"python3", "-c", check, c.ca, port, c.host}), c.status) << c.name;
    }

    // This client was never given the CA, so it must refuse a server that the fixture's client
    // accepts.
    HttpClient untrusting;
    Error error;
    EXPECT_FALSE(untrusting.send(HttpRequest(server.url("/"), 10), &error));
    EXPECT_EQ(error.code(), 60) << error.localizedDescription();
    // The refusal is seen from the server's side too: a handshake that fails leaves an entry
    // although no request came.
    const auto log = server.log();
    EXPECT_NE(log.find("\"tls-failure\""), std::string::npos) << log;
}

TEST_F(ReportServerTest, AnswersAsScriptedPerPathWithADefault) {
    // A route takes a list of answers, each a dictionary of its own, which is why the braces are
    // so deep. Successive requests use them in turn.
    server.route("/settings", {{{"json", Dictionary{{"enabled", true}}}, {"cookies", Dictionary{{"sid", "s-1"}}}}});
    server.route("/upload", {{{"status", 500}}, {{"status", 202}, {"body", "taken"}}});
    server.route("/cached", {{{"status", 304}, {"headers", Dictionary{{"ETag", "\"v1\""}}}}});
    server.route("/moved", {{{"redirect", "/settings"}}});
    server.route("/only-post", {{{"status", 201}}}, "POST");
    server.route("/hangs-up", {{{"close", true}}});

    // The rows are asked in order, and "/upload" depends on it: 500 first, then 202 from there on.
    // "/moved" shows 200 and the body of "/settings" because the client follows the redirect.
    // "/only-post" is asked with GET here, and its route doesn't cover that.
    const struct {
        const char* path;
        int status;
        std::string body;
        const char* header;
        std::string headerValue;
    } cases[] = {
        {"/settings", 200, "{\"enabled\": true}", "Set-Cookie", "sid=s-1; Path=/"},
        {"/upload", 500, "", "Content-Length", "0"},
        {"/upload", 202, "taken", "Content-Length", "5"},
        {"/upload", 202, "taken", "Content-Length", "5"},  // the last answer repeats
        {"/cached", 304, "", "ETag", "\"v1\""},
        {"/moved", 200, "{\"enabled\": true}", "Content-Type", "application/json"},
        {"/only-post", 404, "no route", "Content-Length", "8"},
        {"/nowhere", 404, "no route", "Content-Length", "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Error error;
        const auto response = get(c.path, &error);
        // Ends the test at the first row without a response, as the checks below dereference it.
        ASSERT_TRUE(response) << error.localizedDescription();
        EXPECT_EQ(response->statusCode, c.status);
        EXPECT_EQ(stringFromData(response->body), c.body);
        EXPECT_EQ(response->headers.value(c.header), c.headerValue);
    }

    // The default covers only what no route matches: "/nowhere" changes from 404 to 204, while the
    // POST after it still gets its route's 201.
    server.setDefault({{"status", 204}});
    EXPECT_EQ(get("/nowhere")->statusCode, 204);
    EXPECT_EQ(post(server.url("/only-post"), "text/plain", "x")->statusCode, 201);
    Error error;
    // The server takes the request and closes without a byte, so the client has an error and no
    // status.
    EXPECT_FALSE(get("/hangs-up", &error));
    EXPECT_EQ(error.code(), 52) << error.localizedDescription();  // an empty reply
}

TEST_F(ReportServerTest, DelayedAndCompressedAnswers) {
    server.route("/slow", {{{"delay", 0.4}, {"body", "late"}}});
    server.route("/packed", {{{"body", "inflate me"}, {"gzip", true}}});

    // The clock starts before the request goes out, so the whole delay falls inside the measured
    // time. Only the lower bound is checked, because a busy machine may take longer.
    const auto started = std::chrono::steady_clock::now();
    const auto slow = get("/slow");
    ASSERT_TRUE(slow);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
    EXPECT_EQ(stringFromData(slow->body), "late");

    const auto packed = get("/packed");
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->headers.value("Content-Encoding"), "gzip");
    // The client hands over the body as it came, still compressed, so the test inflates it itself.
    EXPECT_EQ(gunzipped(stringFromData(packed->body)), "inflate me");
}

TEST_F(ReportServerTest, LogsEveryRequestWithItsBodyDecoded) {
    // The length is given because the text begins with a zero byte, at which a C string would be
    // empty. It is five bytes and the seven of " report".
    const std::string binary("\x00\x01\xff\xfe\x80 report", 12);
    const std::string boundary = "XyZzy-boundary";
    // Each part begins with the boundary after two dashes, and two more dashes behind the last one
    // close the body. The parts are JSON, raw bytes and a gzip stream, so each is decoded in its
    // own way.
    const std::string multipart =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"meta\"\r\nContent-Type: application/json\r\n\r\n"
        "{\"app\":{\"build\":\"1.0.0\"}}\r\n"
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"crash.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" + binary + "\r\n"
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"log\"; filename=\"events.gz\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" + gzipped("line one\nline two\n") + "\r\n"
        "--" + boundary + "--\r\n";

    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
        std::string contentEncoding;
        Value expected;  // the log's "body" entry
    };
    // "size" counts the bytes as they came and "inflatedSize" those after inflating, here the nine
    // of {"a":"b"}. Form values stay text, so v is "2" and not a number. Bytes that are not text
    // are logged as Base64.
    const Case cases[] = {
        {"json", "application/json", "{\"events\":[1,2]}", "",
         Dictionary{{"size", 16}, {"json", Dictionary{{"events", Array{Value(1), Value(2)}}}}}},
        {"gzip-json", "application/json", gzipped("{\"a\":\"b\"}"), "gzip",
         Dictionary{{"size", static_cast<int>(gzipped("{\"a\":\"b\"}").size())}, {"gzip", true}, {"inflatedSize", 9},
                    {"json", Dictionary{{"a", "b"}}}}},
        {"form", "application/x-www-form-urlencoded", "app_key=k1&v=2", "",
         Dictionary{{"size", 14}, {"form", Dictionary{{"app_key", "k1"}, {"v", "2"}}}}},
        {"binary", "application/octet-stream", binary, "",
         Dictionary{{"size", 12}, {"base64", "AAH//oAgcmVwb3J0"}}},
        {"text", "text/plain", "plain words", "", Dictionary{{"size", 11}, {"text", "plain words"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a path of its own, so the wait below cannot pick up the entry of another
        // one.
        const std::string path = std::string("/log/") + c.name;
        post(server.url(path), c.contentType, c.body, c.contentEncoding);
        const auto logged = server.waitFor(path);
        ASSERT_TRUE(logged);
        // The whole dictionary is compared, so a key too many fails the test just like a missing
        // one.
        EXPECT_EQ(Value(*logged)["body"], c.expected);
        EXPECT_EQ(*Value(*logged)["method"].asString(), "POST");
        EXPECT_EQ(*Value(*logged)["scheme"].asString(), "https");
    }

    // The query goes along in the URL, but the wait below names the path alone: the log keeps the
    // two apart.
    post(server.httpUrl("/reports?app=trevlin&v=2"), "multipart/form-data; boundary=" + boundary, multipart);
    const auto logged = server.waitFor("/reports");
    ASSERT_TRUE(logged);
    const Value entry(*logged);
    EXPECT_EQ(*entry["scheme"].asString(), "http");
    EXPECT_EQ(entry["queryItems"], Value(Dictionary{{"app", "trevlin"}, {"v", "2"}}));
    const auto& parts = entry["body"]["parts"];
    // Something that is no array counts as 0, so a body without parts fails here, before the parts
    // are looked at one by one.
    ASSERT_EQ(parts.asArray() ? parts.asArray()->size() : 0u, 3u);
    EXPECT_EQ(parts.at(0)["name"], Value("meta"));
    EXPECT_EQ(parts.at(0)["json"], Value(Dictionary{{"app", Dictionary{{"build", "1.0.0"}}}}));
    EXPECT_EQ(parts.at(1)["filename"], Value("crash.bin"));
    EXPECT_EQ(parts.at(1)["base64"], Value("AAH//oAgcmVwb3J0"));
    // This part is logged inflated, although its own header fields name only
    // application/octet-stream and no encoding.
    EXPECT_EQ(parts.at(2)["gzip"], Value(true));
    EXPECT_EQ(parts.at(2)["text"], Value("line one\nline two\n"));
}

// Bodies the multipart parser would mend in silence are logged as they came, not as parts, so
// that a test looking for the upload's parts sees it was malformed.
TEST_F(ReportServerTest, AMalformedMultipartBodyIsNotLoggedAsParts) {
    // Ends after the header fields without the blank line that must follow them. Two of the cases
    // add it and go wrong later; the middle one leaves it out.
    const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n";
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"no closing delimiter", part + "\r\nHELLO\r\n"},
        {"no blank line after a part's header fields", part + "HELLO\r\n--XyZ--\r\n"},
        {"junk after the closing delimiter", part + "\r\nHELLO\r\n--XyZ--junk\r\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/multipart/" + std::to_string(++n);
        post(server.httpUrl(path), "multipart/form-data; boundary=XyZ", c.body);
        const auto logged = server.waitFor(path);
        ASSERT_TRUE(logged);
        // The entry must be the raw text with its size and nothing else, which rules out a "parts"
        // key.
        EXPECT_EQ(Value(*logged)["body"],
                  Value(Dictionary{{"size", static_cast<int>(c.body.size())}, {"text", c.body}}));
    }
}

// A gzip body is every member it holds; bytes after them that are no member are an error,
// not dropped.
TEST_F(ReportServerTest, AGzipBodyIsInflatedWholeOrReportedBroken) {
    // The JSON of the first row is cut between its two members: {"a": and 1} are each invalid
    // alone, so it parses only if both are inflated and joined. In the second row the first member
    // is good, and the bytes after it must still spoil the whole body.
    const struct {
        const char* name;
        std::string body;
        Value json;       // null: none
        bool gzipError;
    } cases[] = {
        {"two members", gzipped("{\"a\":") + gzipped("1}"), Dictionary{{"a", 1}}, false},
        {"junk after the stream", gzipped("{\"a\":1}") + "JUNKJUNK", Value(), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/gzip/" + std::to_string(++n);
        post(server.httpUrl(path), "application/json", c.body, "gzip");
        const auto logged = server.waitFor(path);
        ASSERT_TRUE(logged);
        const Value entry(*logged);
        // A key that is not there compares equal to a null Value, which is how the second row asks
        // for no JSON.
        EXPECT_EQ(entry["body"]["json"], c.json);
        // Checks only whether an error text is there, not its wording.
        EXPECT_EQ(entry["body"]["gzipError"].asString() != nullptr, c.gzipError) << server.log();
    }
}

TEST_F(ReportServerTest, WaitsFollowTheOrderOfArrivalAndCookiesAreRead) {
    // Each request is finished before the next is sent, so the order of arrival is certain: "/a",
    // "/b", "/a".
    for (const char* path : {"/a", "/b", "/a"}) {
        HttpRequest request(server.url(path), 10);
        request.headers.set("Cookie", std::string("visit=") + path);
        ASSERT_TRUE(client.send(request));
    }
    const auto first = server.waitFor("/a");
    // The second wait goes on behind the first match and passes over "/b". Its higher sequence
    // number shows that it is another request and not the same entry again.
    const auto second = server.waitFor("/a");
    ASSERT_TRUE(first && second);
    EXPECT_LT(Value(*first)["seq"].integerValue(), Value(*second)["seq"].integerValue());
    EXPECT_EQ(Value(*second)["cookies"], Value(Dictionary{{"visit", "/a"}}));
    // Both "/a" requests are used up, so this one has to run out of time, and it is kept short.
    EXPECT_FALSE(server.waitFor("/a", 200ms));
    // The lists take no notice of the waits: "/b", which was passed over, and the "/a" entries
    // already returned are all still there.
    EXPECT_EQ(server.requests("/b").size(), 1u);
    EXPECT_EQ(server.requests().size(), 3u);

    EXPECT_THROW(server.command({{"op", "route"}, {"path", "no-slash"}, {"answer", Dictionary{}}}), std::runtime_error);
    // The misspelt key is intended and has to stay: an answer with an unknown key must be refused,
    // not quietly ignored.
    EXPECT_THROW(server.route("/x", {{{"stauts", 200}}}), std::runtime_error);
    // The two refused commands did not bring the server down; it still ends with status 0.
    EXPECT_EQ(server.quit(), 0);
}

// A request whose body is still coming when a later one is logged keeps its place: waits on
// the two paths, in the order they came, find both.
TEST_F(ReportServerTest, ARequestCountsFromItsArrivalNotFromTheEndOfItsBody) {
    // A plain socket is used because the request has to stop in the middle of its body, and
    // HttpClient sends a request whole.
    const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(slow, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.httpPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Returns success and leaves the assertion to the caller: ASSERT inside the lambda would leave
    // only the lambda, and needs a void return.
    const auto sendAll = [slow](const std::string& bytes) {
        return ::send(slow, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };
    // The length of 10 is the five bytes of "half " here and the five of "done!" sent later.
    ASSERT_TRUE(sendAll("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                        "Content-Length: 10\r\nExpect: 100-continue\r\n\r\nhalf "));
    // Its "100 Continue" says the server has read the upload's head: the ping surely comes later.
    const timeval patience{60, 0};
    ASSERT_EQ(::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    std::string head;
    char buffer[256];
    // The reply may come in pieces, so it is gathered up to its blank line. A close or a time-out
    // before that fails the assertion instead of looping.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(slow, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << head;
        head.append(buffer, std::size_t(n));
    }
    ASSERT_NE(head.find(" 100 "), std::string::npos) << head;
    // The ping is answered in full while the upload still lacks half of its body, so it ends first
    // although it came second.
    ASSERT_TRUE(get("/ping"));
    ASSERT_TRUE(sendAll("done!"));

    // The order of these two waits is the test. Were the upload placed by the end of its body,
    // this wait would go past the ping to find it, and the next one would find nothing.
    const auto upload = server.waitFor("/upload");
    const auto ping = server.waitFor("/ping");
    ::close(slow);
    ASSERT_TRUE(upload && ping) << server.log();
    EXPECT_EQ(Value(*upload)["body"]["text"], Value("half done!"));
    EXPECT_LT(Value(*upload)["seq"].integerValue(), Value(*ping)["seq"].integerValue());
    const auto all = server.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(Value(all[0])["path"], Value("/upload")) << "requests are listed in order of arrival";
}

// A body cut short (an app killed mid-upload) is no request: the server closes without an
// answer and logs nothing, so waits never count it. Framing that lies is answered 400.
TEST_F(ReportServerTest, ABodyCutShortOrBadlyFramedIsNeitherAnsweredAsTakenNorLogged) {
    // Ends with the blank line that closes the header, so each case adds its chunks directly.
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hexadecimal: "a" promises ten bytes and three come. The last row is sound,
    // with 3 + 4 bytes and an extension after the first size that must be skipped. Its 404 only
    // means that no route is set for the path; the request is still logged.
    const struct {
        const char* name;
        std::string headersAndBody;  // after the request line
        const char* answer;          // how the answer starts; empty: none at all
        std::optional<std::string> logged;
    } cases[] = {
        {"fewer bytes than its length", "Content-Length: 100\r\n\r\n{\"a\": 1}", "", std::nullopt},
        {"a negative length", "Content-Length: -1\r\n\r\nabc", "HTTP/1.1 400 ", std::nullopt},
        {"a chunk cut short", chunked + "a\r\nabc", "", std::nullopt},
        {"no last chunk", chunked + "3\r\nabc\r\n", "", std::nullopt},
        {"a chunk not ended by CRLF", chunked + "3\r\nabcXY\r\n0\r\n\r\n", "HTTP/1.1 400 ", std::nullopt},
        {"whole chunks", chunked + "3;x=1\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", "HTTP/1.1 404 ", "abcdefg"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/cut/" + std::to_string(++n);
        // Comes back when the server has closed the connection or the wait is over, and the
        // request is fully sent by then.
        const auto answer =
            exchange(server.httpPort(), "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headersAndBody);
        // Compares only the beginning, as the rest of an answer doesn't matter. For an empty
        // expectation this holds whatever came, so the next check asks for no bytes at all; that
        // also catches the marks "<not sent>" and "<no end>".
        EXPECT_EQ(answer.substr(0, std::string(c.answer).size()), c.answer);
        if (!*c.answer) {
            EXPECT_EQ(answer, "");
        }
        // The server closed the connection: whatever it logs of it is in.
        const auto logged = server.requests(path);
        EXPECT_EQ(logged.size(), c.logged ? 1u : 0u) << server.log();
        // The count above is only an EXPECT and lets the test go on, so front() is kept from an
        // empty list.
        if (c.logged && !logged.empty()) {
            EXPECT_EQ(Value(logged.front())["body"]["text"], Value(*c.logged));
        }
    }
}

} // namespace
} // namespace pf::test
