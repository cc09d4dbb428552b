/*
 * Checks how requests are encoded, URLs resolved and responses judged, first on objects alone and
 * then over HTTPS against a local report server. The request tests build a multipart body with
 * formData() and read it back as text or through a Python mail parser, so the encoder is not
 * judged by its own decoder. The server tests share a fixture whose run() turns the asynchronous
 * completion into a returned FLWebResponse. They set routes first, send through a client from
 * client(), then compare the response, or the server's log of what arrived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Faultline/FLWebClient/FLWebClient.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Json.h"
#include "platform/values/Plist.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

using faultline::FLWebClient;
using faultline::FLWebRequest;
using faultline::FLWebResponse;

namespace {

pf::Data bytes(std::string_view text) { return pf::Data(text.begin(), text.end()); }
std::string text(const pf::Data& data) { return std::string(data.begin(), data.end()); }

// Works only after formData() has run, since that call draws the boundary and puts it in
// Content-Type. The check on the prefix does not stop the test: with no such header, type is empty
// and substr() throws out_of_range.
std::string boundaryOf(const FLWebRequest& request) {
    const std::string type = request.customHeaders().value("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    EXPECT_EQ(type.rfind(prefix, 0), 0u) << type;
    return type.substr(prefix.size());
}

// The parts of `request`'s body as Python's mail parser reads them.
pf::Value parsedByMailParser(FLWebRequest& request) {
    pf::test::TempHome dir;
    // The body has to be built before Content-Type is read below. A further formData() call would
    // draw a new boundary, and the parser would get a header that does not match the bytes in the
    // file.
    const auto body = request.formData();
    EXPECT_TRUE(body);
    const std::string bodyPath = dir.path() + "/body", outPath = dir.path() + "/parts.json";
    // A missing body is written as an empty file, so the failed check above is reported without
    // dereferencing an empty optional.
    EXPECT_TRUE(pf::FileUtil::writeAtomically(bodyPath, body.value_or(pf::Data{})));
    const std::string type = request.customHeaders().value("Content-Type").value_or("");
    // The content type goes to the script as an argument because the boundary is found there, not
    // in the body file.
    EXPECT_EQ(pf::test::runCommand({"python3", FAULTLINE_SOURCE_ROOT "/tests/Faultline/fl_multipart_reader.py",
                                    bodyPath, type, outPath}),
              0);
    const auto out = pf::FileUtil::readFile(outPath);
    // A missing or unparsable output file becomes a null value, which then fails the caller's
    // comparison with the expected parts.
    return out ? pf::Json::parse(text(*out)).value_or(pf::Value()) : pf::Value();
}

// Builds one entry in the shape the Python reader writes. The filename is a Value so that a plain
// field can pass null for it. Content is compared as lower-case hex because raw bytes need not be
// valid JSON text.
pf::Dictionary part(std::string name, pf::Value filename, std::string type, const pf::Data& content) {
    std::string hex;
    for (std::uint8_t b : content) {
        static constexpr char kHex[] = "0123456789abcdef";
        // High half first: the byte 0x2d ('-') gives "2" and then "d".
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    return {{"name", std::move(name)}, {"filename", std::move(filename)}, {"contentType", std::move(type)},
            {"hex", hex}};
}

TEST(FLWebRequestTest, OneTextFieldGivesTheDocumentedBody) {
    FLWebRequest request("POST", "p");
    request.addValueForFormField("b", "a");
    const auto body = request.formData();
    ASSERT_TRUE(body);
    const std::string boundary = boundaryOf(request);
    // The whole body is compared, so a change in header order or line endings fails here. The
    // MIME-Version line stands before the opening delimiter, and the closing one has two more
    // dashes at its end.
    EXPECT_EQ(text(*body), "MIME-Version: 1.0\r\n--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain\r\n\r\nb\r\n--" +
                               boundary + "--\r\n");
}

// With nothing added, formData() yields no value rather than an empty multipart body, and
// URLRequest() then leaves out the Content-Type that would announce one.
TEST(FLWebRequestTest, NoFormFieldsNoBodyNoContentType) {
    FLWebRequest request("POST", "p");
    EXPECT_FALSE(request.formData());
    const pf::HttpRequest sent = request.URLRequest();
    EXPECT_TRUE(sent.body.empty());
    EXPECT_FALSE(sent.headers.contains("Content-Type"));
}

// Binary parts holding a fixed boundary, line breaks and names with quotes come back intact
// through an independent parser.
TEST(FLWebRequestTest, MailParserReadsEveryPartBack) {
    const pf::Data binary = bytes("\r\n--AaB03x\r\nContent-Type: text/plain\r\n\r\n--AaB03x--\r\n\x00\xff");
    FLWebRequest request("POST", "p");
    request.addValueForFormField("plain value", "field");
    request.addData(binary, "application/octet-stream", "a \"quoted\" \\name.bin", "file \"one\"");
    // No type is given here; the part is expected back as application/octet-stream.
    request.addData(bytes("untyped"), std::nullopt, "raw.dat", "raw");
    // A dictionary becomes one text field per entry, named prefix[key]: k1 under "app" is sent as
    // app[k1].
    request.addValueForFormFromDict({{"k1", "v1"}, {"k2", "v2"}}, "app");

    const pf::Value parts = parsedByMailParser(request);
    // An array, so the order counts too: parts must come back in the order they were added, the
    // dictionary's entries by key.
    const pf::Array expected = {
        part("field", pf::Value(), "text/plain", bytes("plain value")),
        part("file \"one\"", "a \"quoted\" \\name.bin", "application/octet-stream", binary),
        part("raw", "raw.dat", "application/octet-stream", bytes("untyped")),
        part("app[k1]", pf::Value(), "text/plain", bytes("v1")),
        part("app[k2]", pf::Value(), "text/plain", bytes("v2")),
    };
    EXPECT_EQ(parts, pf::Value(expected)) << pf::Json::serialize(parts).value_or("?");
}

// A part with a stated type also carries a Content-Transfer-Encoding line. One without falls back
// to application/octet-stream and must not have that line. The searches run on through the blank
// line and the content, so an extra header in between would fail them.
TEST(FLWebRequestTest, FilePartLinesDependOnTheType) {
    FLWebRequest typed("POST", "p");
    typed.addData(bytes("x"), "image/png", "i.png", "icon");
    const std::string typedBody = text(typed.formData().value());
    EXPECT_NE(typedBody.find("; filename=\"i.png\"\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\nx\r\n"),
              std::string::npos);

    FLWebRequest untyped("POST", "p");
    untyped.addData(bytes("x"), std::nullopt, "i.png", "icon");
    const std::string untypedBody = text(untyped.formData().value());
    EXPECT_NE(untypedBody.find("Content-Type: application/octet-stream\r\n\r\nx\r\n"), std::string::npos);
    EXPECT_EQ(untypedBody.find("Content-Transfer-Encoding"), std::string::npos);
}

TEST(FLWebRequestTest, BoundaryIsDrawnPerBodyAndAbsentFromTheParts) {
    FLWebRequest request("POST", "p");
    // The text AaB03x is used both as field name and, with dashes, as content. Were it the
    // boundary, a parser would split the part at its own data.
    request.addData(bytes("--AaB03x"), std::nullopt, "f", "AaB03x");
    const std::string first = text(request.formData().value());
    // Saved before the next formData() call, which replaces the boundary in the request's headers.
    const std::string firstBoundary = boundaryOf(request);
    const std::string second = text(request.formData().value());
    EXPECT_NE(boundaryOf(request), firstBoundary);
    // A body delimited by AaB03x would end in "--AaB03x--". The part's own text is followed by a
    // line break instead, so it does not match.
    EXPECT_EQ(first.find("AaB03x--"), std::string::npos);
    // The boundary shows only where it delimits: the opening and the closing line.
    std::size_t count = 0;
    // With one part there is one opening and one closing line, hence two hits. A third would mean
    // the boundary also occurs in a header or in the content.
    for (auto at = first.find(firstBoundary); at != std::string::npos; at = first.find(firstBoundary, at + 1)) ++count;
    EXPECT_EQ(count, 2u);
    // The content that looks like a delimiter is still there unchanged, followed by the line break
    // that ends the part.
    EXPECT_NE(second.find("--AaB03x\r\n"), std::string::npos);
}

TEST(FLWebRequestTest, QueryParameters) {
    struct Case {
        std::string url;
        // A list of pairs rather than a map, so the expected URL can rely on the parameters
        // keeping their given order.
        std::vector<std::pair<std::string, std::string>> parameters;
        std::string full;
    };
    // A URL that already has a query is continued with "&", otherwise "?" starts one, and an empty
    // list adds neither. Letters, digits and ~-._ stay as they are; other characters become %XX
    // for each UTF-8 byte, so é gives %C3%A9.
    const Case cases[] = {
        {"https://h/p", {{"q", "a b&c"}}, "https://h/p?q=a%20b%26c"},
        {"https://h/p", {}, "https://h/p"},
        {"https://h/p?x=1", {{"y", "2"}}, "https://h/p?x=1&y=2"},
        {"https://h/p", {{"a", "1"}, {"b/c", "!*'();:@&=+$,/?#[]\" %é"}},
         "https://h/p?a=1&b%2Fc=%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%22%20%25%C3%A9"},
        // A value that looks escaped already is sent as it is, not read as the escape.
        {"https://h/p", {{"v", "1.0%20rc"}, {"%41", "~-._"}}, "https://h/p?v=1.0%2520rc&%2541=~-._"},
    };
    for (const auto& c : cases) {
        FLWebRequest request("GET", "p");
        request.setURL(c.url);
        request.setParameters(c.parameters);
        EXPECT_EQ(request.fullURL(), c.full) << c.url;
    }
}

TEST(FLWebRequestTest, OwnHeadersWinOverAddedOnes) {
    FLWebRequest request("GET", "p");
    request.addValue("mine", "X-Token");
    request.addValue("replaced", "X-Other");
    request.addValue("second", "X-Other");
    pf::HttpHeaders defaults;
    defaults.set("X-Token", "default");
    defaults.set("Accept", "application/json");
    // Added last on purpose: addHeaders() fills in names the request lacks and leaves X-Token
    // alone, while a second addValue() for the same name replaces the first.
    request.addHeaders(defaults);
    EXPECT_EQ(request.customHeaders().value("X-Token"), "mine");
    EXPECT_EQ(request.customHeaders().value("X-Other"), "second");
    EXPECT_EQ(request.customHeaders().value("Accept"), "application/json");
}

TEST(FLWebClientTest, ResolvesPathsAgainstTheBase) {
    // The base's final slash matters. Without it the last segment is replaced, so "/api/v1" plus
    // "settings" gives "/api/settings". A query on the base is dropped, a leading slash starts
    // from the root, and a full URL replaces the base altogether.
    const struct {
        const char* base;
        const char* path;
        const char* url;
    } cases[] = {
        {"https://h:1/api/v1/", "settings", "https://h:1/api/v1/settings"},
        {"https://h:1/api/v1", "settings", "https://h:1/api/settings"},
        {"https://h:1/api/v1/?q=1", "s", "https://h:1/api/v1/s"},
        {"https://h:1/api/v1/", "/root", "https://h:1/root"},
        {"https://h:1", "s", "https://h:1/s"},
        {"https://h:1/a/", "https://other/x", "https://other/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(FLWebClient::resolve(c.base, c.path), c.url) << c.base << " + " << c.path;
}

TEST(FLWebResponseTest, SuccessIsNoErrorAndTwoHundreds) {
    // The rows sit on both edges of the range: 199 and 300 fail, 200 and 299 pass. An error
    // outweighs a 200, and status 0 without an error is no success either.
    const struct {
        std::uint32_t status;
        bool error;
        bool success;
    } cases[] = {{200, false, true}, {201, false, true}, {299, false, true}, {300, false, false},
                 {199, false, false}, {404, false, false}, {200, true, false}, {0, false, false}};
    for (const auto& c : cases) {
        FLWebResponse response;
        response.statusCode = c.status;
        if (c.error) response.error = pf::Error("d", 1);
        EXPECT_EQ(response.wasSuccessful(), c.success) << c.status << " " << c.error;
    }
}

// Requests against the HTTPS report server.
class FLWebClientServerTest : public ::testing::Test {
protected:
    // Has to come before client() passes http_ on: the server's certificate is checked against its
    // own CA file, without which the HTTPS connections would not be accepted.
    void SetUp() override { http_.setTrustAnchorFile(server_.caFile()); }

    // The default base ends in a slash so that a path such as "json" resolves to /api/json instead
    // of replacing "api".
    std::shared_ptr<FLWebClient> client(const std::string& base = "/api/") {
        return FLWebClient::create(server_.url(base), http_);
    }

    // Sends the request and blocks until its completion has delivered a response. The calling
    // thread does nothing but wait, so a completion that needed this thread to run it would end in
    // the failure below.
    FLWebResponse run(const std::shared_ptr<FLWebClient>& client, std::shared_ptr<FLWebRequest> request,
                      std::optional<std::uint32_t> expected = std::nullopt) {
        // Shared with the callback because a completion may come after the wait has given up and
        // this frame is gone. It can be set once; a second completion would make set_value()
        // throw.
        auto promise = std::make_shared<std::promise<FLWebResponse>>();
        auto done = [promise](const FLWebResponse& r) { promise->set_value(r); };
        // The overload with a status makes other answers an error; the one without leaves the
        // status for the caller to judge.
        if (expected) {
            client->startRequest(std::move(request), *expected, done);
        } else {
            client->startRequest(std::move(request), done);
        }
        // Taking the future after the start loses nothing: a value set in the meantime is kept in
        // the promise's shared state.
        auto future = promise->get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return {};
        }
        return future.get();
    }

    // Declared before http_ and so destroyed after it: the server is still there while the HTTP
    // client is torn down.
    pf::test::ReportServer server_;
    pf::HttpClient http_;
};

TEST_F(FLWebClientServerTest, GetDecodesTheBodyByItsType) {
    pf::Dictionary dict{{"answer", 42}, {"name", "x"}};
    const pf::Data plist = pf::Plist::dataWithPropertyList(dict, pf::Plist::Format::XML).value();
    const std::string plistB64 = pf::test::base64(plist);
    server_.route("/api/json", {{{"json", dict}, {"headers", pf::Dictionary{{"Content-Type", "application/json; charset=utf-8"}}}}});
    server_.route("/api/plist", {{{"base64", plistB64}, {"headers", pf::Dictionary{{"Content-Type", "application/x-plist"}}}}});
    server_.route("/api/badplist", {{{"body", "not a plist"}, {"headers", pf::Dictionary{{"Content-Type", "application/x-plist"}}}}});
    server_.route("/api/badjson", {{{"body", "{not json"}, {"headers", pf::Dictionary{{"Content-Type", "application/json"}}}}});
    server_.route("/api/text", {{{"body", "hello"}, {"headers", pf::Dictionary{{"Content-Type", "text/plain"}}}}});
    server_.route("/api/empty", {{{"status", 201}, {"headers", pf::Dictionary{{"Content-Type", "application/json"}}}}});

    // A JSON or property list type gives a decoded value, and a charset after the type does not
    // prevent that; text/plain gives the raw bytes. Bad input differs by format: a broken property
    // list sets an error, while broken JSON, like an empty answer, just leaves the body unset.
    const struct {
        const char* path;
        std::optional<pf::Value> body;
        bool error;
        std::uint32_t status;
    } cases[] = {
        {"json", pf::Value(dict), false, 200},
        {"plist", pf::Value(dict), false, 200},
        {"badplist", std::nullopt, true, 200},
        {"badjson", std::nullopt, false, 200},
        {"text", pf::Value(bytes("hello")), false, 200},
        {"empty", std::nullopt, false, 201},
    };
    auto web = client();
    for (const auto& c : cases) {
        const FLWebResponse response = run(web, FLWebRequest::requestWithMethod("GET", c.path));
        EXPECT_EQ(response.statusCode, c.status) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
        EXPECT_EQ(response.error.has_value(), c.error) << c.path;
        EXPECT_EQ(response.requestURL, server_.url(std::string("/api/") + c.path));
    }
}

TEST_F(FLWebClientServerTest, DefaultHeadersGoWithEveryRequestUnlessTheRequestSetsThem) {
    auto web = client();
    web->addValue("default-token", "X-Token");
    web->addValue("kept", "X-Default");
    auto request = FLWebRequest::requestWithMethod("GET", "headers");
    request->addValue("own-token", "X-Token");
    request->setParameters({{"q", "a b&c"}});
    // The response is ignored, since what counts is the request as the server logged it.
    run(web, request);

    const auto logged = server_.requests("/api/headers");
    ASSERT_EQ(logged.size(), 1u);
    const pf::Value entry(logged[0]);
    // The log holds header names in lower case, whatever case they were sent in.
    EXPECT_EQ(entry["headers"]["x-token"], pf::Value("own-token"));
    EXPECT_EQ(entry["headers"]["x-default"], pf::Value("kept"));
    // Not set by this test: the client itself asks for the two formats it can decode.
    EXPECT_EQ(entry["headers"]["accept"], pf::Value("application/json, application/x-plist"));
    EXPECT_EQ(entry["queryItems"]["q"], pf::Value("a b&c"));
}

TEST_F(FLWebClientServerTest, PostsMultipartTheServerDecodes) {
    server_.route("/api/upload", {{{"status", 202}}}, "POST");
    const pf::Data binary = bytes("--AaB03x\r\n\x01\x02--AaB03x--");
    auto request = FLWebRequest::requestWithMethod("POST", "upload");
    request->addValueForFormField("1.0", "app[version]");
    request->addData(binary, "application/octet-stream", "s.clog", "session[file]");
    const FLWebResponse response = run(client(), request);
    EXPECT_TRUE(response.wasSuccessful());

    const auto logged = server_.requests("/api/upload");
    ASSERT_EQ(logged.size(), 1u);
    const pf::Value entry(logged[0]);
    EXPECT_EQ(entry["method"], pf::Value("POST"));
    const pf::Value& parts = entry["body"]["parts"];
    EXPECT_EQ(parts.at(0)["name"], pf::Value("app[version]"));
    EXPECT_EQ(parts.at(0)["text"], pf::Value("1.0"));
    EXPECT_EQ(parts.at(1)["name"], pf::Value("session[file]"));
    EXPECT_EQ(parts.at(1)["filename"], pf::Value("s.clog"));
    // Reading past the last part gives null, which shows that the body held two parts and no more.
    // The brackets in the names arrive unescaped.
    EXPECT_EQ(parts.at(2), pf::Value()) << pf::Json::serialize(parts).value_or("?");
}

TEST_F(FLWebClientServerTest, ExpectedStatusTurnsOthersIntoErrors) {
    server_.route("/api/created", {{{"status", 201}}});
    auto web = client();
    // The server answers 201 both times. Expecting 200 makes that an error although 201 is in the
    // success range, and the response still reports the real status.
    const struct {
        std::uint32_t expected;
        bool error;
    } cases[] = {{201, false}, {200, true}};
    for (const auto& c : cases) {
        const FLWebResponse response = run(web, FLWebRequest::requestWithMethod("PUT", "created"), c.expected);
        EXPECT_EQ(response.statusCode, 201u);
        // Stops the test on a mismatch, because the checks below dereference the error.
        ASSERT_EQ(response.error.has_value(), c.error) << c.expected;
        if (c.error) {
            EXPECT_EQ(response.error->domain(), FLWebClient::kErrorDomain);
            EXPECT_EQ(response.error->code(), FLWebClient::kUnexpectedStatusError);
        }
    }
}

// Redirects stay on the host asked: the identification headers go nowhere else.
TEST_F(FLWebClientServerTest, FollowsRedirectsOnTheSameHostOnly) {
    server_.route("/api/moved", {{{"redirect", server_.url("/api/target")}}});
    server_.route("/api/target", {{{"json", pf::Dictionary{{"at", "target"}}}}});
    // The same server, port and path under another host name, so the host is the one thing that
    // can stop this redirect. That relies on server_.url() not using localhost itself.
    const std::string elsewhere = "https://localhost:" + std::to_string(server_.httpsPort()) + "/api/target";
    server_.route("/api/away", {{{"redirect", elsewhere}}});
    auto web = client();

    const FLWebResponse followed = run(web, FLWebRequest::requestWithMethod("GET", "moved"));
    EXPECT_EQ(followed.statusCode, 200u);
    EXPECT_EQ(followed.body, pf::Value(pf::Dictionary{{"at", "target"}}));

    const FLWebResponse stopped = run(web, FLWebRequest::requestWithMethod("GET", "away"));
    // A redirect that is not followed is no failure of the transfer: the 302 is handed over as the
    // final response, with its Location to read.
    EXPECT_EQ(stopped.statusCode, 302u);
    EXPECT_EQ(stopped.responseHeaders.value("Location"), elsewhere);
    // The one request comes from "moved". Had "away" been followed as well, the same server would
    // have logged a second.
    EXPECT_EQ(server_.requests("/api/target").size(), 1u);
}

TEST_F(FLWebClientServerTest, SilentServerEndsInATimeOut) {
    server_.route("/api/slow", {{{"delay", 5}}});
    auto request = FLWebRequest::requestWithMethod("GET", "slow");
    // Well below the server's delay of 5 seconds, so the request's own limit ends it, and long
    // before run() gives up after 30.
    request->setTimeoutInterval(0.5);
    const FLWebResponse response = run(client(), request);
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->domain(), pf::HttpClient::kErrorDomain);
    EXPECT_EQ(response.error->code(), 28);
    EXPECT_FALSE(response.wasSuccessful());
}

// A server decides how much it sends: past the cap a fetch fails. An upload's answer counts by
// its status, so one past the cap is still the server's yes (or no), its body cut at the cap:
// failing it would send what the server took again at every chance.
TEST_F(FLWebClientServerTest, AnAnswerPastTheCapFailsAFetchAndCountsByItsStatusForAnUpload) {
    const std::string atCap(FLWebRequest::kMaxAnswerBytes, 'x');
    // One byte over. The row for at-cap shows that an answer of exactly the cap still passes.
    const std::string pastCap = atCap + "x";
    server_.route("/api/at-cap", {{{"body", atCap}}});
    server_.route("/api/past-cap", {{{"body", pastCap}}});
    server_.route("/api/refused-past-cap", {{{"status", 500}, {"body", pastCap}}});
    // A status of 0 marks the row where the transfer itself must fail, so the error is checked
    // instead. The refused upload fails through its 500, which has to get through although its
    // body is too long.
    const struct {
        const char* method;
        const char* path;
        bool fails;
        std::uint32_t status;
    } cases[] = {
        {"GET", "at-cap", false, 200},
        {"GET", "past-cap", true, 0},
        {"POST", "past-cap", false, 200},
        {"PUT", "past-cap", false, 200},
        {"POST", "refused-past-cap", true, 500},
    };
    auto web = client();
    for (const auto& c : cases) {
        const std::string label = std::string(c.method) + " " + c.path;
        const FLWebResponse response = run(web, FLWebRequest::requestWithMethod(c.method, c.path));
        EXPECT_EQ(response.wasSuccessful(), !c.fails) << label;
        if (c.status) {
            EXPECT_EQ(response.statusCode, c.status) << label;
        } else {
            ASSERT_TRUE(response.error) << label;
            EXPECT_EQ(response.error->domain(), pf::HttpClient::kErrorDomain) << label;
            EXPECT_EQ(response.error->code(), 63) << label;  // the file-size error
        }
        if (!c.fails) {
            // For the cut answers this shows that the body is kept up to the cap, not dropped:
            // pastCap arrives one byte shorter than it was sent.
            EXPECT_EQ(response.responseData.size(), atCap.size()) << label;
        }
    }
}

// Credentials are never sent: a challenge ends the request through the normal completion.
TEST_F(FLWebClientServerTest, ChallengeForCredentialsEndsTheRequest) {
    // It takes both the status and its matching header: 401 with WWW-Authenticate or 407 with
    // Proxy-Authenticate. A 401 without the header, or a 403 with it, is an ordinary response
    // whose JSON body is decoded.
    const struct {
        const char* path;
        std::uint32_t status;
        const char* field;
        bool challenge;
    } cases[] = {
        {"basic", 401, "WWW-Authenticate", true},
        {"proxy", 407, "Proxy-Authenticate", true},
        {"bare", 401, nullptr, false},
        {"misplaced", 403, "WWW-Authenticate", false},
    };
    auto web = client();
    for (const auto& c : cases) {
        pf::Dictionary headers{{"Content-Type", "application/json"}};
        // The bare case has no field name, and a null pointer must not be used as a key.
        if (c.field) headers[c.field] = "Basic realm=\"reports\"";
        server_.route(std::string("/api/") + c.path,
                      {{{"status", static_cast<int>(c.status)}, {"headers", headers}, {"json", pf::Dictionary{{"a", 1}}}}});
        const FLWebResponse response = run(web, FLWebRequest::requestWithMethod("GET", c.path));
        if (c.challenge) {
            ASSERT_TRUE(response.error) << c.path;
            EXPECT_EQ(response.error->domain(), FLWebClient::kErrorDomain) << c.path;
            EXPECT_EQ(response.error->code(), FLWebClient::kAuthenticationChallengeError) << c.path;
            // The challenge's own status is not passed on; callers have to recognise this case by
            // the error code.
            EXPECT_EQ(response.statusCode, 0u) << c.path;
        } else {
            EXPECT_FALSE(response.error) << c.path;
            EXPECT_EQ(response.statusCode, c.status) << c.path;
            EXPECT_EQ(response.body, pf::Value(pf::Dictionary{{"a", 1}})) << c.path;
        }
    }
}

TEST_F(FLWebClientServerTest, CompletionMayStartTheNextRequest) {
    auto web = client();
    auto promise = std::make_shared<std::promise<std::uint32_t>>();
    // The callback holds the client itself, so it stays alive until the second request has been
    // started from inside the first completion. A client that could not be entered again at that
    // point would never fulfil the promise, and the wait below would run out.
    web->getPath("first", [web, promise](const FLWebResponse&) {
        web->getPath("second", [promise](const FLWebResponse& r) { promise->set_value(r.statusCode); });
    });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // No route is set for either path, so 404 is the expected answer. It shows that the second
    // request made the full trip to the server and back.
    EXPECT_EQ(future.get(), 404u);
    EXPECT_EQ(server_.requests("/api/second").size(), 1u);
}

} // namespace
