/*
 * Checks the requests that ServerLinks sends, how it treats the replies and which pages it opens,
 * against a local HTTP server. The fixture writes that server's address into the settings as the
 * service URL, so a test sets a route, starts a call and reads back what the server received.
 * Results come through an executor on the main run loop, so a test has to keep the loop turning
 * until its completion has run. Album art takes two requests, one to the service for a URL and one
 * for the picture, and much of the file covers refusing bad replies at either step.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Classes/shell/ServerLinks.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/device/UrlOpener.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/CrawlingWebServer.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// Turns each %XX into its byte: in "a%26b" the two digits after the sign are read as hex 26, which
// is "&", and the index skips past them. A "%" with fewer than two characters behind it is copied
// as it is. A "+" stays a plus and does not become a space, so a form-style encoding would fail
// the comparison. The two characters must be hex digits, as std::stoi throws when it finds none.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The query's pairs in order, values decoded; a raw "&", "=", "?", "#" or "+" left in a value
// would show up as an extra or broken pair.
Query parseQuery(const std::string& query) {
    Query pairs;
    std::size_t start = 0;
    // The <= lets an empty last field through: a trailing "&" adds a pair of empty strings and so
    // shows up in the key list. After the last field start becomes size + 1, which ends the loop.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const auto field = query.substr(start, end - start);
        const auto eq = field.find('=');
        // Splits at the first "=" only. A field without one gives its whole text as the key, since
        // substr with npos runs to the end, and an empty value.
        pairs.emplace_back(field.substr(0, eq), eq == std::string::npos ? "" : percentDecode(field.substr(eq + 1)));
        start = end + 1;
    }
    return pairs;
}

std::vector<std::string> keysOf(const Query& query) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : query) keys.push_back(key);
    return keys;
}

class ServerLinksTest : public ::testing::Test {
protected:
    // Done before each test, so no request leaves the machine unless a test changes the setting
    // itself.
    void SetUp() override { defaults.setObject(server.url(""), ServerLinks::kServiceURLKey); }

    pf::test::TempHome home;
    pf::test::HttpTestServer server;
    pf::UserDefaults defaults = pf::UserDefaults::standardUserDefaults();
    pf::Executor main = pf::executorFor(pf::RunLoop::main());

    // Runs the album-art lookup to its end.
    std::optional<pf::Data> albumArt(ImageLimits limits = {}) {
        // Two levels: the outer optional tells whether the completion has run, the inner one
        // whether it brought data. A lookup that ends with nothing is thus told apart from one
        // that is still going.
        std::optional<std::optional<pf::Data>> result;
        ServerLinks::getRemoteAlbumImageData("Artist", "Track", "Album", main,
                                             [&](std::optional<pf::Data> data) { result = std::move(data); }, limits);
        EXPECT_TRUE(pf::test::runUntil([&] { return result.has_value(); }));
        return result ? *result : std::nullopt;
    }
};

TEST_F(ServerLinksTest, DefaultServiceIsHttps) {
    defaults.removeObjectForKey(ServerLinks::kServiceURLKey);
    // rfind from position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(ServerLinks::serviceURL().rfind("https://", 0), 0u);
}

struct RequestCase {
    const char* name;
    std::function<void(pf::Executor)> send;
    const char* mod;
    // In the order in which they must appear in the query, with MOD first, since the test reads
    // its value from the first pair.
    std::vector<std::string> keys;
};

class ServerLinksRequestTest : public ServerLinksTest, public ::testing::WithParamInterface<RequestCase> {};

// Only the request is examined, so the "{}" reply just has to end the call and the completions in
// the table can be empty.
TEST_P(ServerLinksRequestTest, SendsThePathAndQueryKeys) {
    server.route("/serverapp/", {200, {}, "{}"});
    GetParam().send(main);
    ASSERT_TRUE(server.waitForRequests(1));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/serverapp/");
    const auto query = parseQuery(request.query);
    EXPECT_EQ(keysOf(query), GetParam().keys);
    EXPECT_EQ(query.at(0).second, GetParam().mod);
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServerLinksRequestTest,
    ::testing::Values(
        RequestCase{"LaunchPing", [](pf::Executor) { ServerLinks::logUser(); }, "LOG_DEVICE",
                    {"MOD", "OPEN_UDID", "PRODUCT_ID", "MAC", "VERSION", "COUNTRY_CODE"}},
        RequestCase{"News", [](pf::Executor e) { ServerLinks::checkNews(false, true, e, [](auto) {}); }, "GET_NEWS",
                    {"MOD", "UID", "PRODUCT", "DEVICE", "APP_TYPE", "APP_VERSION", "OS_VERSION", "LAST_READ_ID",
                     "APP_UPDATE", "APP_FIRST_RUN"}},
        RequestCase{"UsagePing", [](pf::Executor e) { ServerLinks::trackUser(e); }, "LOG_USE", {"MOD", "UID", "PRODUCT"}},
        RequestCase{"Icon", [](pf::Executor e) { ServerLinks::getRemoteIconImageData("Mail", "1.2", e, [](auto) {}); },
                    "GET_ICON", {"MOD", "app_name", "app_os", "app_version"}},
        RequestCase{"AlbumArt",
                    [](pf::Executor e) { ServerLinks::getRemoteAlbumImageData("A", "T", "B", e, [](auto) {}); },
                    "GET_ALBUM_ART", {"MOD", "ARTIST", "TRACK", "ALBUM", "SIZE"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerLinksTest, EachValueIsEncodedOnItsOwn) {
    const std::string name = "Tom & Jerry=1?x+y #2/é";
    // This setting is where the app_os value in the expected query comes from.
    defaults.setInteger(1, "OSID");
    ServerLinks::getRemoteIconImageData(name, "v=2&b", main, [](auto) {});
    ASSERT_TRUE(server.waitForRequests(1));
    const auto raw = server.requests().at(0).query;
    // Pins the exact bytes: a space becomes %20, not "+", and the accented letter its two UTF-8
    // bytes, %C3%A9. Decoding alone would not tell a needlessly different encoding from this one.
    EXPECT_EQ(raw, "MOD=GET_ICON&app_name=Tom%20%26%20Jerry%3D1%3Fx%2By%20%232%2F%C3%A9&app_os=1&app_version=v%3D2%26b");
    const auto query = parseQuery(raw);
    EXPECT_EQ(query.at(1).second, name);
    EXPECT_EQ(query.at(3).second, "v=2&b");
}

TEST_F(ServerLinksTest, AServiceAnswerPastTheCapIsNone) {
    const std::string news = R"({"Status":1,"ID":7,"Link":"https://example.com/news"})";
    const struct {
        std::size_t size;
        std::optional<std::int64_t> id;
    } cases[] = {{ServerLinks::kMaxAnswerBytes, 7}, {ServerLinks::kMaxAnswerBytes + 1, std::nullopt}};
    for (const auto& c : cases) {
        // Without this the 7 stored by the first case would still be there when the second one
        // expects 0.
        defaults.removeObjectForKey(ServerLinks::kLastReadNewsIDKey);
        // Pads the JSON with spaces, which a parser skips, so both bodies hold the same valid news
        // and differ only in length. Exactly kMaxAnswerBytes is accepted and one byte more is not.
        server.route("/serverapp/", {200, {}, news + std::string(c.size - news.size(), ' ')});
        std::optional<std::optional<ServerLinks::NewsItem>> result;
        ServerLinks::checkNews(false, false, main, [&](auto item) { result = std::move(item); });
        ASSERT_TRUE(pf::test::runUntil([&] { return result.has_value(); })) << c.size;
        EXPECT_EQ(result->has_value(), c.id.has_value()) << c.size;
        if (c.id) {
            EXPECT_EQ((*result)->id, *c.id);
        }
        EXPECT_EQ(defaults.integerForKey(ServerLinks::kLastReadNewsIDKey), c.id.value_or(0)) << c.size;
    }
}

TEST_F(ServerLinksTest, AlbumArtFetchesTheImageTheReplyNames) {
    // The line break at the end of the reply is not part of the URL and must be trimmed before the
    // picture is requested.
    server.route("/serverapp/", {200, {}, server.url("/art/cover.png") + "\n"});
    server.route("/art/cover.png", {200, {}, "PNG bytes"});
    const auto data = albumArt();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "PNG bytes");
    EXPECT_EQ(server.requests().at(1).path, "/art/cover.png");
}

class AlbumArtRefusedURLTest : public ServerLinksTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(AlbumArtRefusedURLTest, IsNeverFetched) {
    server.route("/serverapp/", {200, {}, GetParam()});
    EXPECT_FALSE(albumArt());
    // The single request is the one to the service. A second would mean that the path in the table
    // had been joined to the service's address and fetched.
    EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, AlbumArtRefusedURLTest,
                         ::testing::Values("file:///etc/passwd", "ftp://127.0.0.1/cover.png", "javascript:alert(1)",
                                           "gopher://127.0.0.1/", "/art/cover.png", "http:///nohost", "  "));

TEST_F(ServerLinksTest, AlbumArtRedirectsStayOnHttp) {
    server.route("/serverapp/", {200, {}, server.url("/moved")});
    // The first URL is plain http and passes the scheme check, so the redirect target has to be
    // checked as well.
    server.route("/moved", pf::test::HttpTestServer::Answer::redirect("file:///etc/passwd"));
    EXPECT_FALSE(albumArt());
}

TEST_F(ServerLinksTest, AlbumArtOverTheCapIsDropped) {
    server.route("/serverapp/", {200, {}, server.url("/big.png")});
    server.route("/big.png", {200, {}, std::string(1025, 'x')});
    // The first limit is in bytes and includes its end: 1025 bytes are refused here, while exactly
    // 1024 pass below.
    EXPECT_FALSE(albumArt({1024, 5.0}));
    server.route("/big.png", {200, {}, std::string(1024, 'x')});
    EXPECT_TRUE(albumArt({1024, 5.0}));
}

TEST_F(ServerLinksTest, AlbumArtThatNeverArrivesTimesOut) {
    server.route("/serverapp/", {200, {}, server.url("/slow.png")});
    pf::test::HttpTestServer::Answer never;
    never.neverAnswer = true;
    server.route("/slow.png", never);
    // A limit of 0.2 seconds of real time, so the test ends soon although the server stays silent.
    EXPECT_FALSE(albumArt({1024, 0.2}));
}

// A server sending the service's answer or the picture at a crawl cannot keep a lookup, and
// its caller (the media panel, a place in the dock's lookups), waiting: the lookup ends with
// nothing once its time is up, and lets go of the connection.
TEST_F(ServerLinksTest, ALookupAtACrawlEndsInItsTime) {
    using Lookup = std::function<void(pf::Executor, ServerLinks::DataCompletion)>;
    const Lookup albumArt = [](pf::Executor executor, ServerLinks::DataCompletion completion) {
        ServerLinks::getRemoteAlbumImageData("Artist", "Track", "Album", std::move(executor), std::move(completion));
    };
    const Lookup icon = [](pf::Executor executor, ServerLinks::DataCompletion completion) {
        ServerLinks::getRemoteIconImageData("Mail", "1.2", std::move(executor), std::move(completion));
    };
    const struct {
        const char* name;
        Lookup lookup;
        bool crawlingPicture;
        pf::TimeInterval limit;
    } cases[] = {
        {"album art, the service's answer", albumArt, false, ServerLinks::kAlbumArtLookupLimit},
        {"album art, the picture", albumArt, true, ServerLinks::kAlbumArtLookupLimit},
        {"application icon", icon, false, ServerLinks::kIconLookupLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds time still while the requests are under way, so the limit is reached by the step
        // below and not by waiting.
        pf::ManualClock clock;
        pf::test::CrawlingWebServer crawler;
        server.route("/serverapp/", {200, {}, crawler.url("/art.png")});
        // Chooses which half crawls. With crawlingPicture the normal server answers at once and
        // names the crawler's picture; otherwise the crawler is the service itself and the route
        // above goes unused.
        defaults.setObject(c.crawlingPicture ? server.url("") : crawler.url(""), ServerLinks::kServiceURLKey);
        std::optional<std::optional<pf::Data>> result;
        c.lookup(main, [&](std::optional<pf::Data> data) { result = std::move(data); });
        // The service's answer comes on the main loop, which starts the picture's request.
        ASSERT_TRUE(pf::test::pumpUntil([&] { return crawler.crawling(); }));
        // Moved only after the crawl has begun, so the limit has to end a transfer that is already
        // receiving data, not one still connecting.
        clock.advance(c.limit);
        ASSERT_TRUE(pf::test::runUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
        EXPECT_TRUE(pf::test::pumpUntil([&] { return crawler.dropped(); }));
    }
}

TEST_F(ServerLinksTest, AlbumArtNeedsA200WithABody) {
    // The 404 carries a good picture URL and that picture is served, so following it would succeed
    // and only the status can be the reason for the refusal. The second answer has the right
    // status but names nothing.
    for (const auto& answer : {pf::test::HttpTestServer::Answer{404, {}, server.url("/a.png")},
                               pf::test::HttpTestServer::Answer{200, {}, ""}}) {
        server.route("/serverapp/", answer);
        server.route("/a.png", {200, {}, "PNG"});
        EXPECT_FALSE(albumArt());
    }
}

TEST_F(ServerLinksTest, UsagePingIsWrittenOnlyOnSuccessAndThenNeverSentAgain) {
    auto track = [&] {
        std::optional<bool> done;
        ServerLinks::trackUser(main, [&](bool d) { done = d; });
        EXPECT_TRUE(pf::test::runUntil([&] { return done.has_value(); }));
        return done.value_or(false);
    };
    server.route("/serverapp/", {500, {}, "busy"});
    EXPECT_FALSE(track());
    EXPECT_TRUE(defaults.objectForKey("didTrack").isNil());

    server.route("/serverapp/", {200, {}, "ok"});
    EXPECT_TRUE(track());
    EXPECT_EQ(defaults.stringForKey("didTrack"), "YES");

    // Reports success from the stored mark without asking the server, so the total stays at two
    // requests: the failed one and the one that worked.
    EXPECT_TRUE(track());
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ServerLinksTest, NewsIsRecordedOnlyWithStatusOne) {
    auto check = [&] {
        std::optional<std::optional<ServerLinks::NewsItem>> result;
        ServerLinks::checkNews(true, false, main, [&](auto item) { result = item; });
        EXPECT_TRUE(pf::test::runUntil([&] { return result.has_value(); }));
        return result ? *result : std::nullopt;
    };
    // The item is complete except for its status of 0, so that field alone must keep it from being
    // returned and its ID from being stored.
    server.route("/serverapp/", {200, {}, R"({"Status":0,"ID":9,"Link":"https://example.invalid/n"})"});
    EXPECT_FALSE(check());
    EXPECT_TRUE(defaults.objectForKey("LastReadNewsID").isNil());

    server.route("/serverapp/", {200, {}, R"({"Status":1,"ID":9,"Link":"https://example.invalid/n"})"});
    const auto item = check();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, 9);
    EXPECT_EQ(item->link, "https://example.invalid/n");
    EXPECT_EQ(defaults.integerForKey("LastReadNewsID"), 9);

    server.route("/serverapp/", {200, {}, "not json"});
    EXPECT_FALSE(check());
    // Looks at the third check's request: it carries the 9 stored by the second, and the two flags
    // passed to checkNews, true and false, as "1" and "0". The unreadable reply itself yields no
    // news.
    const auto query = parseQuery(server.requests().back().query);
    EXPECT_EQ(query.at(7), (std::pair<std::string, std::string>{"LAST_READ_ID", "9"}));
    EXPECT_EQ(query.at(8).second, "1");
    EXPECT_EQ(query.at(9).second, "0");
}

// A portal or proxy can answer with any status and a body that reads as news.
TEST_F(ServerLinksTest, NewsOnlyComesFromA200) {
    // The body would be accepted with a 200, as the tests above show, so the HTTP status has to be
    // judged before the text is believed.
    for (const int status : {403, 500}) {
        server.route("/serverapp/", {status, {}, R"({"Status":1,"ID":99,"Link":"https://example.invalid/n"})"});
        std::optional<std::optional<ServerLinks::NewsItem>> result;
        ServerLinks::checkNews(false, false, main, [&](auto item) { result = std::move(item); });
        ASSERT_TRUE(pf::test::runUntil([&] { return result.has_value(); })) << status;
        EXPECT_FALSE(result->has_value()) << status;
        EXPECT_TRUE(defaults.objectForKey(ServerLinks::kLastReadNewsIDKey).isNil()) << status;
    }
}

TEST_F(ServerLinksTest, PagesOpenOnTheService) {
    ASSERT_TRUE(ServerLinks::launchReviewFrom(0));
    ASSERT_TRUE(ServerLinks::launchAppLinkFrom(3, 4));
    const auto opened = pf::UrlOpener::shared().openedURLs();
    // Earlier tests may have left URLs in the shared list, so only the last two are compared. This
    // check comes first because size() is unsigned, and subtracting 2 from a smaller size would
    // wrap to a huge index.
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(opened[opened.size() - 2].rfind(server.url("/review.php?F=0&CC="), 0), 0u);
    EXPECT_EQ(opened.back().rfind(server.url("/applink.php?F=3&T=4&CC="), 0), 0u);
}

} // namespace
} // namespace trevlin
