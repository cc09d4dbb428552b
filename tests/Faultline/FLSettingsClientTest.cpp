/*
 * Sends FLSettingsClient's requests to a test HTTP server and checks both sides of the exchange:
 * what the server received and which error the caller got. Facts supplies the application's
 * details, the fixture wires it to a client, and the tests change its fields before they start a
 * request. Answers are set as routes first, then the call is made and waited for, and only then
 * are the recorded requests read. The tests cover loading settings, registering the application
 * and uploading report files, with tables of cases for query strings and for upload statuses.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Faultline/FLSettingsClient.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/ReportServer.h"
#include "tests/support/TempHome.h"

namespace faultline {
namespace {

using pf::test::ReportServer;

// The delegate's answers. Some are fixed; those that tests vary are read from the public fields at
// each call, so a change after SetUp still takes effect. The name holds quotes and the version a
// space and parentheses, characters that need care in a form field or a query.
class Facts final : public FLSettingsClientDelegate {
public:
    std::string APIKey() const override { return "key-2"; }
    std::string bundleId() const override { return "com.example.app"; }
    std::string bundleVersion() const override { return version; }
    std::string shortBundleVersion() const override { return shortVersion; }
    std::shared_ptr<const FLIcon> icon() override { return iconShown; }
    std::map<std::string, std::string> executableSlices() const override { return slices; }
    std::string applicationName() const override { return "Demo \"app\""; }
    std::string version = "7 (beta)";
    // A std::map, so the slices are handed over in key order whatever order a test lists them in:
    // arm64 before armv7.
    std::map<std::string, std::string> slices;
    std::string shortVersion;
    // Null stands for an application without an icon, and the settings query then has no
    // icon_hash.
    std::shared_ptr<const FLIcon> iconShown;
};

class FLSettingsClientTest : public ::testing::Test {
protected:
    // The server's certificate authority has to be accepted before the first request, and the
    // delegate set before any request that needs the application's details.
    void SetUp() override {
        http_.setTrustAnchorFile(server_.caFile());
        client_.setDelegate(facts_);
    }

    // Turns a call that reports through a callback into one that returns its error, with nothing
    // for success. The promise is shared because std::function needs a callable that can be
    // copied, and a promise cannot be. The callback must come exactly once: a second set_value
    // would throw.
    template <typename Start>
    std::optional<pf::Error> result(Start start) {
        auto promise = std::make_shared<std::promise<std::optional<pf::Error>>>();
        start([promise](std::optional<pf::Error> error) { promise->set_value(std::move(error)); });
        auto future = promise->get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }
    // Copies by the string's length, not up to a NUL, so binary contents arrive whole.
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = home_.path() + "/" + name;
        EXPECT_TRUE(pf::FileUtil::writeAtomically(path, pf::Data(content.begin(), content.end())));
        return path;
    }
    // Leaves "no error" as nothing, so that success and failure can be compared with one expected
    // value, and checks along the way that a failure is in the client's own domain.
    static std::optional<std::int64_t> code(const std::optional<pf::Error>& error) {
        if (!error) return std::nullopt;
        EXPECT_EQ(error->domain(), FLSettingsClient::kErrorDomain);
        return error->code();
    }

    // The order of these members matters: client_ is built from server_'s address and from http_,
    // so it comes last, and it is destroyed first, while both still exist.
    pf::test::TempHome home_;
    ReportServer server_;
    pf::HttpClient http_;
    std::shared_ptr<Facts> facts_ = std::make_shared<Facts>();
    FLSettingsClient client_{server_.url("/base/"), FLClientSettings{}, http_};
};

struct QueryCase {
    const char* name;
    const char* shortVersion;
    bool icon;
    // The complete list of query keys, alphabetical as the loop over the recorded query meets
    // them. A key too many fails just as a missing one does.
    std::vector<std::string> keys;
    std::string version = "7 (beta)";
    // The version as it must stand in the raw query: the space becomes %20 and the parentheses %28
    // and %29.
    std::string versionInQuery = "build_version=7%20%28beta%29";
};

class FLSettingsClientQueryTest : public FLSettingsClientTest, public ::testing::WithParamInterface<QueryCase> {};

// The query is checked twice, once as the server decoded it and once as raw text, which pins down
// the escaping itself. The API key travels in a header.
TEST_P(FLSettingsClientQueryTest, SettingsRequestCarriesTheBuildQuery) {
    facts_->shortVersion = GetParam().shortVersion;
    facts_->version = GetParam().version;
    if (GetParam().icon) facts_->iconShown = std::make_shared<FLIcon>(pf::Data{1, 2, 3}, 1, 1, false);
    const std::string path = "/spi/v2/platforms/ios/apps/com.example.app/settings";
    server_.route(path, {{{"json", pf::Dictionary{{"settings_version", 2}}}}});
    // This completion takes two arguments, so the fixture's result helper does not fit and the
    // same promise pattern is written out here.
    auto promise = std::make_shared<std::promise<std::optional<pf::Dictionary>>>();
    client_.loadSettingsWithCompletion(
        [promise](std::optional<pf::Dictionary> settings, std::optional<pf::Error>) { promise->set_value(settings); });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    const auto requests = server_.requests(path);
    // An assertion, because front() below needs an element; it also shows that one load makes one
    // request.
    ASSERT_EQ(requests.size(), 1u);
    const pf::Value request(requests.front());
    const auto* query = request["queryItems"].asDictionary();
    ASSERT_TRUE(query);
    // Comparing whole lists proves that an empty short version or a missing icon leaves its key
    // out altogether, where checking single values would let an empty one pass.
    std::vector<std::string> keys;
    for (const auto& [key, value] : *query) keys.push_back(key);
    EXPECT_EQ(keys, GetParam().keys);
    EXPECT_EQ(request["queryItems"]["build_version"], pf::Value(GetParam().version));
    EXPECT_NE(request["query"].asString()->find(GetParam().versionInQuery), std::string::npos);
    if (GetParam().icon) {
        EXPECT_EQ(request["queryItems"]["icon_hash"], pf::Value(facts_->iconShown->dataHash()));
    }
    EXPECT_EQ(request["headers"]["x-faultline-api-key"], pf::Value("key-2"));
    EXPECT_EQ(request["headers"]["accept"], pf::Value("application/x-plist"));
}

// The last argument names each case after its name field. GoogleTest needs these names to be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Queries, FLSettingsClientQueryTest,
    ::testing::Values(QueryCase{"BuildOnly", "", false, {"build_version", "instance", "source"}},
                      QueryCase{"AllFields", "2.1", true, {"build_version", "display_version", "icon_hash", "instance", "source"}},
                      // The server reads "%41" as "A" unless the "%" itself is escaped.
                      QueryCase{"PercentInVersion", "", false, {"build_version", "instance", "source"}, "7%41 50%",
                                "build_version=7%2541%2050%25"}),
    [](const auto& info) { return std::string(info.param.name); });

// Registration: POST for a new application, PUT for an update, with the fields in order, the
// slices in pairs and the icon as a PNG part; the API key but no identification header.
TEST_F(FLSettingsClientTest, RegistrationSendsTheApplicationsFieldsInOrder) {
    facts_->shortVersion = "2.1";
    facts_->slices = {{"arm64", "B"}, {"armv7", "A"}};
    const pf::Data png{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, '-', '-', 'A', 'a', 'B', '0', '3', 'x'};
    // The sizes are real numbers but are expected as "120", without a fraction, and the flag as
    // the text "true".
    facts_->iconShown = std::make_shared<FLIcon>(png, 120.0, 120.0, true);
    client_.setSDKKitVersions({{"Faultline", "2.2.10"}});
    server_.route("/register", {{{"status", 201}}});
    // A list of pairs and not a map, because order carries meaning and names repeat: each slice is
    // an arch field followed directly by its uuid, and only their position ties the two together.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"app[identifier]", "com.example.app"},
        {"app[instance_identifier]", client_.instanceIdentifier()},
        {"app[name]", "Demo \"app\""},
        {"app[build_version]", "7 (beta)"},
        {"app[display_version]", "2.1"},
        {"app[source]", "0"},
        {"app[minimum_sdk_version]", "0.0.0"},
        {"app[built_sdk_version]", "0.0.0"},
        {"app[build][libraries][Faultline]", "2.2.10"},
        {"app[slices][][arch]", "arm64"},
        {"app[slices][][uuid]", "B"},
        {"app[slices][][arch]", "armv7"},
        {"app[slices][][uuid]", "A"},
        {"app[icon][hash]", facts_->iconShown->dataHash()},
        {"app[icon][prerendered]", "true"},
        {"app[icon][width]", "120"},
        {"app[icon][height]", "120"},
    };
    // Both rounds must send the same fields; only the HTTP method differs.
    for (const bool asNewApp : {true, false}) {
        EXPECT_FALSE(result([&](auto done) {
            client_.configureApplicationUsingURL(server_.url("/register"), asNewApp, done);
        }));
        const auto requests = server_.requests("/register");
        ASSERT_FALSE(requests.empty());
        // The server keeps the requests of both rounds, so the last one belongs to this round.
        const pf::Value request(requests.back());
        EXPECT_EQ(request["method"], pf::Value(asNewApp ? "POST" : "PUT"));
        EXPECT_EQ(request["headers"]["x-faultline-api-key"], pf::Value("key-2"));
        EXPECT_TRUE(request["headers"]["x-faultline-d"].isNil());
        const auto* parts = request["body"]["parts"].asArray();
        ASSERT_TRUE(parts);
        // The one part beyond the listed fields is the icon's data, checked after the loop. The
        // size is asserted first so that the indexing below stays in range.
        ASSERT_EQ(parts->size(), expected.size() + 1);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*parts)[i]["name"], pf::Value(expected[i].first)) << i;
            EXPECT_EQ((*parts)[i]["text"], pf::Value(expected[i].second)) << expected[i].first;
        }
        const pf::Value& icon = parts->back();
        EXPECT_EQ(icon["name"], pf::Value("app[icon][data]"));
        EXPECT_EQ(icon["filename"], pf::Value("icon.png"));
        EXPECT_EQ(icon["contentType"], pf::Value("image/png"));
    }
    // A missing address is reported through the callback like any other failure, so the caller
    // needs no separate path for it.
    EXPECT_EQ(code(result([&](auto done) { client_.configureApplicationUsingURL(std::nullopt, true, done); })),
              FLSettingsClient::kMissingURLError);
}

// An answer whose body claims to be a property list and is not one: its status decides.
TEST_F(FLSettingsClientTest, RegistrationAnswerIsItsStatusWhateverTheBody) {
    const pf::Dictionary notAPlist{{"Content-Type", "application/x-plist"}};
    server_.route("/taken", {{{"status", 201}, {"headers", notAPlist}, {"body", "<html>ok</html>"}}});
    server_.route("/failed", {{{"status", 500}, {"headers", notAPlist}, {"body", "<html>down</html>"}}});
    const struct {
        const char* path;
        std::optional<std::int64_t> code;
    } cases[] = {{"/taken", std::nullopt}, {"/failed", FLSettingsClient::kConfigureError}};
    // With the same kind of unreadable body, 201 gives no error and 500 gives kConfigureError. An
    // attempt to parse the body first would turn the 201 into a failure.
    for (const auto& c : cases) {
        const auto error =
            result([&](auto done) { client_.configureApplicationUsingURL(server_.url(c.path), true, done); });
        EXPECT_EQ(code(error), c.code) << c.path;
    }
}

TEST_F(FLSettingsClientTest, SettingsThatAreNotADictionaryAreAnError) {
    // A well-formed answer of the wrong type: it can be read, but an array has no settings to look
    // up.
    server_.setDefault({{"json", pf::Array{1, 2}}});
    auto promise = std::make_shared<std::promise<std::optional<pf::Error>>>();
    client_.loadSettingsWithCompletion(
        [promise](std::optional<pf::Dictionary>, std::optional<pf::Error> error) { promise->set_value(error); });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(code(future.get()), FLSettingsClient::kSettingsError);
}

struct UploadCase {
    int status;
    // Whether the caller marks the session as invalid, which must show as a request header.
    bool invalid;
    // Nothing means that the upload counts as delivered.
    std::optional<std::int64_t> code;
    // The answer's body claims to be a property list and is not one.
    bool unreadablePlist = false;
    // The answer asks for credentials in this field.
    const char* challenge = nullptr;
};

class FLSettingsClientUploadTest : public FLSettingsClientTest, public ::testing::WithParamInterface<UploadCase> {};

// Checks how an answer's status decides a report's fate: the 2xx cases give no error, 503 gives
// the retryable error, and 401, 404, 407 and 413 give the rejected one. The form of the request is
// checked for each status too.
TEST_P(FLSettingsClientUploadTest, CrashUploadAnswersMapToErrors) {
    pf::test::ReportServer::Answer answer{{"status", GetParam().status}};
    if (GetParam().unreadablePlist) {
        answer["headers"] = pf::Dictionary{{"Content-Type", "application/x-plist"}};
        answer["body"] = "<html>busy</html>";
    }
    if (GetParam().challenge) answer["headers"] = pf::Dictionary{{GetParam().challenge, "Basic realm=\"reports\""}};
    server_.route("/reports", {answer});
    // The length is given because the text begins with a NUL, at which a plain C string would end.
    // All 13 bytes must arrive, as the size check at the end confirms.
    const std::string path = file("0a1b.fl", std::string("\0\x01 --AaB03x\r\n", 13));
    const auto error = result([&](auto done) {
        client_.submitFLFileAtPath(path, server_.url("/reports"), GetParam().invalid, done);
    });
    EXPECT_EQ(code(error), GetParam().code);
    const pf::Value request(server_.requests("/reports").at(0));
    // Holds in both directions: the header is there when the session is invalid and absent when it
    // is not.
    EXPECT_EQ(request["headers"]["x-faultline-invalid-session"].isNil(), !GetParam().invalid);
    EXPECT_EQ(request["body"]["parts"].at(0)["name"], pf::Value("report[identifier]"));
    // The identifier is the file's name without its extension.
    EXPECT_EQ(request["body"]["parts"].at(0)["text"], pf::Value("0a1b"));
    EXPECT_EQ(request["body"]["parts"].at(1)["filename"], pf::Value("0a1b.fl"));
    // The fallback of -1 can never equal a real size, so a part without one fails here.
    EXPECT_EQ(request["body"]["parts"].at(1)["size"].integerValue(-1), 13);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FLSettingsClientUploadTest,
                         ::testing::Values(UploadCase{413, false, FLSettingsClient::kRejectedError},
                                           UploadCase{503, true, FLSettingsClient::kRetryableError},
                                           UploadCase{204, true, std::nullopt},
                                           // Taken or refused all the same: sent again, or
                                           // retried for good, otherwise.
                                           UploadCase{202, false, std::nullopt, true},
                                           UploadCase{404, true, FLSettingsClient::kRejectedError, true},
                                           // No credentials are ever given: retried, the
                                           // report would be refused for good.
                                           UploadCase{401, false, FLSettingsClient::kRejectedError, false, "WWW-Authenticate"},
                                           UploadCase{407, true, FLSettingsClient::kRejectedError, false, "Proxy-Authenticate"}));

TEST_F(FLSettingsClientTest, UploadsWithoutAURLOrFileSendNothing) {
    // Each call below has one thing wrong: a readable file without an address, then a good address
    // with a missing file. That way each error code has a single possible cause.
    const std::string readable = file("a.log", "a");
    const std::string missing = home_.path() + "/missing.log";
    EXPECT_EQ(code(result([&](auto done) { client_.submitFLFileAtPath(readable, std::nullopt, false, done); })),
              FLSettingsClient::kMissingURLError);
    EXPECT_EQ(code(result([&](auto done) { client_.submitFLFileAtPath(missing, server_.url("/r"), false, done); })),
              FLSettingsClient::kUnreadableFileError);
    // Asked without a path, the server returns what it received on any route, so this rules out a
    // request to either address.
    EXPECT_TRUE(server_.requests().empty());
}

// The caller measures a file before it asks for the upload, but the file may grow or be
// replaced before it is read: the read keeps to the same cap.
TEST_F(FLSettingsClientTest, CrashUploadReadsNoMoreThanTheCap) {
    server_.route("/reports", {{{"status", 201}}});
    // A file of exactly kMaxReportFileBytes goes through; one byte more is refused as unreadable.
    const struct {
        std::string path;
        std::optional<std::int64_t> code;
    } cases[] = {
        {file("at.fl", std::string(FLSettingsClient::kMaxReportFileBytes, 'x')), std::nullopt},
        {file("past.fl", std::string(FLSettingsClient::kMaxReportFileBytes + 1, 'x')),
         FLSettingsClient::kUnreadableFileError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code(result([&](auto done) { client_.submitFLFileAtPath(c.path, server_.url("/reports"), false, done); })),
                  c.code)
            << c.path;
    }
    const auto sent = server_.requests("/reports");
    // One request for two calls: the larger file was refused before anything was sent, not cut to
    // the cap and uploaded.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(pf::Value(sent.front())["body"]["parts"].at(1)["filename"], pf::Value("at.fl"));
    EXPECT_EQ(pf::Value(sent.front())["body"]["parts"].at(1)["size"].integerValue(-1),
              static_cast<std::int64_t>(FLSettingsClient::kMaxReportFileBytes));
}

} // namespace
} // namespace faultline
