// The OAuth signer is checked against an independent one written in Python from RFC 5849's
// rules (hmac, hashlib, urllib.parse), both on fixed inputs and on the requests that reach
// a local server; the login, post and follow run against that server.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "Classes/JSON/PJsonParser.h"
#include "Classes/JSON/PJsonWriter.h"
#include "Classes/shell/TwitterAPI.h"
#include "Classes/shell/TwitterAuthenticator.h"
#include "Classes/shell/TwitterTokenStore.h"
#include "Classes/shell/TwitterUtils.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Text.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunCommand.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

// RFC 5849 section 3.4, written independently: reads [method, url, params, consumer
// secret, token secret or null] cases and writes [base string, signature] for each.
const char* kPythonSigner = R"(import base64, hashlib, hmac, json, sys
from urllib.parse import quote, urlsplit
def enc(s): return quote(s, safe='')
def base_uri(url):
    u = urlsplit(url)
    scheme, host = u.scheme.lower(), u.hostname.lower()
    default = {'http': 80, 'https': 443}[scheme]
    authority = host if u.port in (None, default) else '%s:%d' % (host, u.port)
    return '%s://%s%s' % (scheme, authority, u.path or '/')
def sign(method, url, params, consumer_secret, token_secret):
    pairs = sorted((enc(k), enc(v)) for k, v in params.items())
    normalized = '&'.join('%s=%s' % p for p in pairs)
    base = '&'.join([method.upper(), enc(base_uri(url)), enc(normalized)])
    key = enc(consumer_secret) + '&' + enc(token_secret or '')
    return [base, base64.b64encode(hmac.new(key.encode(), base.encode(), hashlib.sha1).digest()).decode()]
cases = json.load(open(sys.argv[1], encoding='utf-8'))
json.dump([sign(*c) for c in cases], open(sys.argv[2], 'w', encoding='utf-8'))
)";

// One input for both signers. `tokenSecret` without a value means no token yet: it becomes JSON
// null, which the Python signer treats as an empty secret after the "&" of the key.
struct SignCase {
    std::string method;
    std::string url;
    TwitterRequest::Parameters parameters;
    std::string consumerSecret;
    std::optional<std::string> tokenSecret;
};

// [base string, signature] per case from the Python signer.
std::vector<std::pair<std::string, std::string>> pythonSignatures(const std::vector<SignCase>& cases) {
    // Hands the cases to python3 through a JSON file and reads its answers from a second one. When
    // no output can be read the result is empty, so callers check its size before they index into
    // it. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    JsonArray list;
    for (const auto& c : cases) {
        JsonObject params;
        for (const auto& [k, v] : c.parameters) params.set(k, v);
        // The order must be that of the parameters of the script's sign(), which gets each case as
        // sign(*c).
        list.push_back(JsonArray{c.method, c.url, params, c.consumerSecret,
                                 c.tokenSecret ? JsonValue(*c.tokenSecret) : JsonValue(nullptr)});
    }
    const std::string dir = std::filesystem::temp_directory_path().string();
    // The process id keeps test processes that run at the same time from using each other's files.
    const std::string in = dir + "/oauth-cases-" + std::to_string(::getpid()) + ".json";
    const std::string out = dir + "/oauth-signed-" + std::to_string(::getpid()) + ".json";
    PJsonWriter writer;
    EXPECT_TRUE(pf::FileUtil::writeAtomically(in, pf::dataFromString(*writer.stringWithObject(list))));
    EXPECT_EQ(pf::test::runCommand({"python3", "-c", kPythonSigner, in, out}), 0);
    std::vector<std::pair<std::string, std::string>> result;
    std::optional<pf::Data> text = pf::FileUtil::readFile(out);
    // Both names are the same on each call within a process. Removing the files keeps a later call
    // whose script fails from reading the answers of an earlier one.
    pf::FileUtil::removeItem(in);
    pf::FileUtil::removeItem(out);
    if (!text) return result;
    PJsonParser parser;
    std::optional<JsonValue> signed_ = parser.objectWithString(pf::stringFromData(*text));
    for (const JsonValue& pair : *signed_->asArray()) {
        result.emplace_back(*pair.asArray()->at(0).asString(), *pair.asArray()->at(1).asString());
    }
    return result;
}

TEST(TwitterSigningTest, AgreesWithAnIndependentSigner) {
    const TwitterRequest::Parameters oauth = {{"oauth_consumer_key", "Hq3ZtW8mLp0XcV5nRb7KdA"},
                                              {"oauth_signature_method", "HMAC-SHA1"},
                                              {"oauth_timestamp", "1700000000"},
                                              {"oauth_nonce", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                              {"oauth_version", "1.0"}};
    auto with = [&](TwitterRequest::Parameters extra) {
        extra.insert(oauth.begin(), oauth.end());
        return extra;
    };
    // In the third case the method goes to upper case, scheme and host go to lower case, port 8080
    // stays and the query is dropped. The path's %20 is encoded once more, to %2520, and the
    // parameters are sorted by byte, so "Zeta" comes before "a". In the fourth the default port
    // 443 goes and the empty path becomes "/".
    std::vector<SignCase> cases = {
        // No token: the key ends with "&" and no oauth_token is signed.
        {"POST", "https://api.twitter.com/oauth/access_token",
         with({{"x_auth_username", "ann@example.com"}, {"x_auth_password", "p&ss w=rd+%/?"}, {"x_auth_mode", "client_auth"}}),
         "Pm3hTl6AiJk2Cs6OeKf4Yf6Bn5Pz2Jc3Kq8Gq8VqCt", std::nullopt},
        {"POST", "https://api.twitter.com/1/statuses/update.xml",
         with({{"status", "Hello world & more: ✓ 😀 !*'();:@&=+$,/?%#[]~"}, {"oauth_token", "tok-en"}}),
         "Pm3hTl6AiJk2Cs6OeKf4Yf6Bn5Pz2Jc3Kq8Gq8VqCt", "s&cret %x"},
        // Keys that need encoding, case and order; a port that is not the default stays.
        {"post", "HTTP://Example.COM:8080/a%20b/c?q=1", with({{"Zeta", "1"}, {"alpha beta", "2"}, {"a", ""}}), "c s", "t"},
        {"GET", "https://example.com:443", with({}), "", std::string("")},
    };
    // RFC 5849's worked example (section 1.2): its published signature as an extra check.
    cases.push_back({"GET", "http://photos.example.net/photos",
                     {{"file", "vacation.jpg"},
                      {"size", "original"},
                      {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                      {"oauth_token", "nnpp935s01sl7vtp"},
                      {"oauth_nonce", "kllo9940pd9333jh"},
                      {"oauth_timestamp", "1191242096"},
                      {"oauth_signature_method", "HMAC-SHA1"},
                      {"oauth_version", "1.0"}},
                     "kd94hf93k423kf44",
                     "pfkkdhi9sl3r4s00"});
    auto expected = pythonSignatures(cases);
    // Stops here if the Python run gave nothing, since the loop reads expected[i].
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The base string is compared before the signature, so a failure tells whether the
        // normalizing or the key and hash went wrong.
        std::optional<std::string> base = TwitterRequest::signatureBaseString(c.method, c.url, c.parameters);
        ASSERT_TRUE(base) << c.url;
        EXPECT_EQ(*base, expected[i].first);
        const std::string key = TwitterRequest::signingKey(c.consumerSecret, c.tokenSecret);
        EXPECT_EQ(TwitterUtils::encodeData(TwitterUtils::generateSignatureOverString(*base, key)), expected[i].second)
            << *base;
    }
    // The last case is the published example. The loop has matched both signers with each other,
    // and this ties them to a value neither of them computed.
    EXPECT_EQ(expected.back().second, "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    EXPECT_NE(cases[0].parameters.count("oauth_token"), 1u);
    EXPECT_EQ(TwitterRequest::signingKey("a b", std::nullopt), "a%20b&");
}

TEST(TwitterSigningTest, FormEncodingAndDecoding) {
    const struct {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d+e", "a%20b%26c%3Dd%2Be"},
        {"!*'();:@$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%24%2C%2F%3F%25%23%5B%5D"},
        {"é✓", "%C3%A9%E2%9C%93"},
    };
    // Runs each pair both ways. A space becomes %20 rather than "+", a real "+" becomes %2B, and
    // text outside ASCII is encoded byte by byte from UTF-8: "é" is the two bytes C3 A9.
    for (const auto& c : cases) {
        EXPECT_EQ(TwitterRequest::formEncodeString(c.text), c.encoded);
        EXPECT_EQ(TwitterRequest::formDecodeString(c.encoded), c.text);
    }
    // Decoding replaces each well-formed escape and leaves anything else as it is.
    EXPECT_EQ(TwitterRequest::formDecodeString("%2b%2B%zz%4"), "++%zz%4");
}

// Records what the authenticator and the API report.
struct Recorder final : TwitterAuthenticatorDelegate, TwitterAPIDelegate {
    // Goes up on each callback, success or failure, so a test can wait for the first answer and
    // then check that there was just one.
    int calls = 0;
    std::optional<TwitterToken> token;
    // A failed login may come without an error, when the service did answer but gave no token.
    // `failed` therefore records the failure and `error` only the reason, if there is one.
    std::optional<pf::Error> error;
    bool failed = false;
    std::vector<std::int32_t> succeeded;
    std::vector<std::pair<std::int32_t, std::string>> failures;

    void twitterAuthenticatorDidSucceedWithToken(TwitterAuthenticator&, const TwitterToken& t) override {
        ++calls;
        token = t;
    }
    void twitterAuthenticatorDidFailWithError(TwitterAuthenticator&, const std::optional<pf::Error>& e) override {
        ++calls;
        failed = true;
        error = e;
    }
    void twitterMessageDidSucceed(std::int32_t type) override {
        ++calls;
        succeeded.push_back(type);
    }
    void twitterMessageDidFailWithError(std::int32_t type, const pf::Error& e) override {
        ++calls;
        failures.emplace_back(type, e.localizedDescription());
    }
};

class TwitterServiceTest : public ::testing::Test {
protected:
    // Points the service at the local server before each test, so nothing goes to the real one.
    // Tests that need another address or the built-in default change this setting themselves.
    void SetUp() override { defaults.setObject(server.url(""), TwitterConsumer::kServiceURLKey); }

    // Checks the signature of a request the server received with the Python signer: the
    // protocol parameters from the header, the request's own from the body.
    void expectSignedCorrectly(const pf::test::HttpTestServer::Request& request, const std::string& consumerSecret,
                               const std::optional<std::string>& tokenSecret) {
        // Takes the signature out of the header, puts the signed parameters back together and lets
        // the Python signer compute it anew. Fields are split at commas, which works because a
        // comma inside a value is sent as %2C. A failed ASSERT leaves only this helper; the
        // calling test goes on.
        std::string header = request.headers.value("Authorization").value_or("");
        ASSERT_EQ(header.rfind("OAuth realm=\"\"", 0), 0u) << header;
        TwitterRequest::Parameters params;
        std::string signature;
        for (std::string field : pf::splitFields(header.substr(std::string("OAuth realm=\"\"").size()), ',')) {
            field = std::string(pf::trimWhitespace(field));
            if (field.empty()) continue;
            const auto eq = field.find('=');
            ASSERT_NE(eq, std::string::npos);
            ASSERT_GE(field.size(), eq + 3);
            // Cuts out the text between the quotes: eq + 2 skips the "=" and the opening quote,
            // and the length leaves out the closing one. For a="xy", eq is 1 and the size 6, which
            // gives substr(3, 2), or xy.
            std::string value = TwitterRequest::formDecodeString(field.substr(eq + 2, field.size() - eq - 3));
            // The signature cannot be part of what it signs, so it is kept out of `params`.
            if (field.substr(0, eq) == "oauth_signature") {
                signature = value;
            } else {
                params[field.substr(0, eq)] = value;
            }
        }
        // oauth_token must be present exactly when the caller expects a token; a login is signed
        // without one.
        EXPECT_EQ(params.count("oauth_token"), tokenSecret ? 1u : 0u);
        for (const std::string& pair : pf::splitFields(request.body, '&')) {
            if (pair.empty()) continue;
            auto parts = pf::splitFields(pair, '=');
            ASSERT_EQ(parts.size(), 2u) << request.body;
            // Values are decoded here because the Python signer encodes them itself; passing them
            // on as sent would encode them twice.
            params[TwitterRequest::formDecodeString(parts[0])] = TwitterRequest::formDecodeString(parts[1]);
        }
        auto expected = pythonSignatures({{request.method, server.url(request.path), params, consumerSecret, tokenSecret}});
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(signature, expected[0].second);
    }

    // Members are built from top to bottom, so the temporary home is in place before the settings
    // are opened and goes away after them.
    pf::test::TempHome home;
    pf::test::HttpTestServer server;
    pf::UserDefaults defaults = pf::UserDefaults::standardUserDefaults();
    pf::Executor main = pf::executorFor(pf::RunLoop::main());
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(TwitterServiceTest, ConsumerAndServiceComeFromSettingsWithBuiltInDefaults) {
    defaults.removeObjectForKey(TwitterConsumer::kServiceURLKey);
    EXPECT_EQ(TwitterConsumer::serviceURL(), "https://api.twitter.com");
    EXPECT_EQ(TwitterConsumer::fromSettings().key, "Hq3ZtW8mLp0XcV5nRb7KdA");
    EXPECT_EQ(TwitterConsumer::fromSettings().secret, "Pm3hTl6AiJk2Cs6OeKf4Yf6Bn5Pz2Jc3Kq8Gq8VqCt");
    defaults.setObject("other-key", TwitterConsumer::kKeyKey);
    defaults.setObject("other-secret", TwitterConsumer::kSecretKey);
    // The new values are seen on the next call, so fromSettings() reads the settings each time and
    // does not keep the first result.
    EXPECT_EQ(TwitterConsumer::fromSettings().key, "other-key");
    EXPECT_EQ(TwitterConsumer::fromSettings().secret, "other-secret");
}

TEST_F(TwitterServiceTest, LoginSucceedsOnlyWithBothTokenHalves) {
    const struct {
        const char* name;
        int status;
        std::string body;
        std::optional<TwitterToken> token;
    } cases[] = {
        {"token", 200, "oauth_token=12-ab%2Bc&oauth_token_secret=s%26cr%3Dt&user_id=12", TwitterToken{"12-ab+c", "s&cr=t"}},
        {"secret missing", 200, "oauth_token=12-abc&user_id=12", std::nullopt},
        {"empty halves", 200, "oauth_token=&oauth_token_secret=&user_id=12", std::nullopt},
        {"empty secret", 200, "oauth_token=12-abc&oauth_token_secret=", std::nullopt},
        {"not a form", 200, "{\"token\":1}", std::nullopt},
        {"refused", 401, "Invalid user name or password", std::nullopt},
    };
    pf::test::LogCapture log;
    for (const auto& c : cases) {
        server.route(TwitterAuthenticator::kPath, {c.status, {}, c.body});
        auto authenticator = TwitterAuthenticator::create(main);
        auto rec = std::make_shared<Recorder>();
        authenticator->setConsumer(TwitterConsumer::fromSettings());
        authenticator->setUsername("ann@example.com");
        authenticator->setPassword("pa ss&word");
        authenticator->setDelegate(rec);
        authenticator->authenticate();
        authenticator->authenticate(); // ignored while the first runs
        ASSERT_TRUE(pf::test::runUntil([&] { return rec->calls > 0; })) << c.name;
        EXPECT_EQ(rec->calls, 1) << c.name;
        // Both halves come out decoded: "12-ab%2Bc" as "12-ab+c" and "s%26cr%3Dt" as "s&cr=t". An
        // answer with a missing or empty half gives no token at all, even with status 200.
        EXPECT_EQ(rec->token, c.token) << c.name;
        EXPECT_EQ(rec->failed, !c.token) << c.name;
        EXPECT_FALSE(rec->error) << c.name; // the service answered: no transport error
    }
    const auto requests = server.requests();
    // One request per case, although authenticate() was called twice each time, shows that the
    // second call sent nothing.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].method, "POST");
    // The fields are in order of name and percent-encoded like the signed parameters, with a space
    // as %20.
    EXPECT_EQ(requests[0].body, "x_auth_mode=client_auth&x_auth_password=pa%20ss%26word&x_auth_username=ann%40example.com");
    EXPECT_EQ(requests[0].headers.value("Content-Type"), "application/x-www-form-urlencoded");
    expectSignedCorrectly(requests[0], TwitterConsumer::kDefaultSecret, std::nullopt);
    // Nothing secret reaches the log: password, consumer secret, header, token halves.
    for (const std::string& line : log.lines()) {
        // Raw and encoded spellings are both listed, since a logged body would contain the encoded
        // one.
        for (const char* secret : {"pa ss", "pa%20ss", TwitterConsumer::kDefaultSecret, "OAuth", "12-ab", "s%26cr", "s&cr"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

// No service there, or an answer past the cap: the login fails with the transport's error.
TEST_F(TwitterServiceTest, LoginTransportFailuresCarryTheError) {
    // The answer starts with a complete token, and the padding alone is as long as the cap, so the
    // whole is past it. The login must fail even though the part within the cap could be read as a
    // token.
    server.route(TwitterAuthenticator::kPath,
                 {200, {}, "oauth_token=a&oauth_token_secret=b&pad=" + std::string(TwitterRequest::kMaxAnswerBytes, 'x')});
    // The first address is a loopback port where no service is expected, so the connection itself
    // fails; the second reaches the server and runs into the cap.
    for (const std::string& service : {std::string("http://127.0.0.1:1"), server.url("")}) {
        defaults.setObject(service, TwitterConsumer::kServiceURLKey);
        auto rec = std::make_shared<Recorder>();
        auto authenticator = TwitterAuthenticator::create(main);
        authenticator->setDelegate(rec);
        authenticator->authenticate();
        ASSERT_TRUE(pf::test::runUntil([&] { return rec->calls > 0; })) << service;
        EXPECT_TRUE(rec->failed) << service;
        EXPECT_FALSE(rec->token) << service;
        // An error is present here, unlike after a refusal or a form without a token, where the
        // service did answer.
        EXPECT_TRUE(rec->error) << service;
    }
}

// Once a login has answered, either way, the authenticator holds the password no more: a
// further login without setting it again sends none, while the user name stays.
TEST_F(TwitterServiceTest, TheAnsweredLoginLeavesNoPasswordBehind) {
    const struct {
        const char* name;
        pf::test::HttpTestServer::Answer answer;
    } cases[] = {
        {"token", {200, {}, "oauth_token=a&oauth_token_secret=b"}},
        {"no token", {200, {}, "user_id=12"}},
        {"refused", {401, {}, "Invalid user name or password"}},
        {"answer past the cap", {200, {}, std::string(TwitterRequest::kMaxAnswerBytes + 1, 'x')}},
    };
    // Whole bodies are compared. Without a password the field is still sent, just with nothing in
    // it, and the user name is unchanged.
    const std::string withPassword = "x_auth_mode=client_auth&x_auth_password=hunter2%21&x_auth_username=ann";
    const std::string withoutPassword = "x_auth_mode=client_auth&x_auth_password=&x_auth_username=ann";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server per case starts with no requests, so the two logins below are requests 0 and 1.
        pf::test::HttpTestServer service;
        defaults.setObject(service.url(""), TwitterConsumer::kServiceURLKey);
        service.route(TwitterAuthenticator::kPath, c.answer);
        auto authenticator = TwitterAuthenticator::create(main);
        auto rec = std::make_shared<Recorder>();
        authenticator->setUsername("ann");
        authenticator->setPassword("hunter2!");
        authenticator->setDelegate(rec);
        authenticator->authenticate();
        // The second login may start only after the first has answered; until then authenticate()
        // is ignored.
        ASSERT_TRUE(pf::test::runUntil([&] { return rec->calls == 1; }));
        authenticator->authenticate();
        ASSERT_TRUE(pf::test::runUntil([&] { return rec->calls == 2; }));
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].body, withPassword);
        EXPECT_EQ(requests[1].body, withoutPassword);
    }
}

TEST_F(TwitterServiceTest, CancelledLoginIsSilentAndANewOneMayStart) {
    server.route(TwitterAuthenticator::kPath, {200, {}, "", std::chrono::milliseconds(0), true});
    auto authenticator = TwitterAuthenticator::create(main);
    authenticator->setDelegate(recorder);
    authenticator->authenticate();
    // Waiting for the request to arrive makes sure the cancel hits a login under way and not one
    // still to be sent.
    ASSERT_TRUE(server.waitForRequests(1));
    authenticator->cancel();
    server.route(TwitterAuthenticator::kPath, {200, {}, "oauth_token=a&oauth_token_secret=b"});
    authenticator->authenticate();
    ASSERT_TRUE(pf::test::runUntil([&] { return recorder->calls > 0; }));
    // The single call is the second login's, as its token shows, so the cancelled one reported
    // neither success nor failure.
    EXPECT_EQ(recorder->calls, 1);
    EXPECT_EQ(recorder->token, (TwitterToken{"a", "b"}));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(TwitterServiceTest, PostAndFollowAreSignedWithTheToken) {
    server.route(TwitterAPI::kStatusPath, {200, {}, "<status/>"});
    server.route("/1/friendships/create/halvenworks.xml", {200, {}, "<user/>"});
    const TwitterToken token{"tok-1", "sec&2"};
    auto post = TwitterAPI::create(main);
    post->setConsumer(TwitterConsumer::fromSettings());
    post->setToken(token);
    post->setDelegate(recorder);
    // True means the request was started. The object is then used up, also after its answer and
    // for the other kind of request, which is why the follow below needs a new one.
    EXPECT_TRUE(post->tweetMessage("Hello world & more ✓"));
    EXPECT_FALSE(post->tweetMessage("again")); // one request per object
    ASSERT_TRUE(pf::test::runUntil([&] { return recorder->calls == 1; }));
    EXPECT_FALSE(post->tweetMessage("after the answer"));
    EXPECT_FALSE(post->followUser("halvenworks"));

    auto follow = TwitterAPI::create(main);
    follow->setConsumer(TwitterConsumer::fromSettings());
    follow->setToken(token);
    follow->setDelegate(recorder);
    EXPECT_TRUE(follow->followUser("halvenworks"));
    ASSERT_TRUE(pf::test::runUntil([&] { return recorder->calls == 2; }));
    EXPECT_EQ(recorder->succeeded, (std::vector<std::int32_t>{TwitterAPI::kStatusPost, TwitterAPI::kFollow}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The body holds only the status; the protocol parameters travel in the header. The follow has
    // its user name in the path and so sends an empty body, but its header is signed all the same.
    EXPECT_EQ(requests[0].body, "status=Hello%20world%20%26%20more%20%E2%9C%93");
    EXPECT_EQ(requests[1].body, "");
    expectSignedCorrectly(requests[0], TwitterConsumer::kDefaultSecret, token.secret);
    expectSignedCorrectly(requests[1], TwitterConsumer::kDefaultSecret, token.secret);
}

TEST_F(TwitterServiceTest, FailuresShowTheServiceMessageOrAGenericText) {
    // Only a body with a message in its "errors" list supplies the text. HTML, an empty body, an
    // empty list and "errors" of another type fall back to the generic text.
    const struct {
        int status;
        std::string body;
        std::string description;
    } cases[] = {
        {401, R"({"errors":[{"message":"Could not authenticate you","code":32}]})", "Could not authenticate you"},
        {403, "<html>Forbidden</html>", TwitterAPI::kGenericFailure},
        {500, "", TwitterAPI::kGenericFailure},
        {404, R"({"errors":[]})", TwitterAPI::kGenericFailure},
        {400, R"({"errors":"text"})", TwitterAPI::kGenericFailure},
    };
    for (const auto& c : cases) {
        server.route(TwitterAPI::kStatusPath, {c.status, {}, c.body});
        auto api = TwitterAPI::create(main);
        auto rec = std::make_shared<Recorder>();
        api->setDelegate(rec);
        api->tweetMessage("hi");
        ASSERT_TRUE(pf::test::runUntil([&] { return rec->calls > 0; })) << c.body;
        ASSERT_EQ(rec->failures.size(), 1u);
        EXPECT_EQ(rec->failures[0], std::make_pair(std::int32_t{TwitterAPI::kStatusPost}, c.description)) << c.body;
    }
}

// A signed request is valid at its own URL only: a redirect is the answer, so the password
// never leaves for another server and a post never becomes a GET whose 200 reads as success.
TEST_F(TwitterServiceTest, RedirectsAreNotFollowed) {
    pf::test::HttpTestServer other;
    const struct {
        const char* name;
        bool login;
        int status;
        pf::test::HttpTestServer* target;
    } cases[] = {
        {"login 307 to another server", true, 307, &other},
        {"status 302 to the same server", false, 302, &server},
    };
    // Both targets would answer with a valid token and status 200, so a followed redirect would
    // look like a success and fail the checks below.
    for (pf::test::HttpTestServer* s : {&server, &other}) s->route("/ok", {200, {}, "oauth_token=a&oauth_token_secret=b"});
    for (const auto& c : cases) {
        auto rec = std::make_shared<Recorder>();
        // Declared outside the branches so that the object lives until its answer has come.
        std::shared_ptr<TwitterAuthenticator> authenticator;
        std::shared_ptr<TwitterAPI> api;
        const auto moved = pf::test::HttpTestServer::Answer::redirect(c.target->url("/ok"), c.status);
        if (c.login) {
            server.route(TwitterAuthenticator::kPath, moved);
            authenticator = TwitterAuthenticator::create(main);
            authenticator->setUsername("ann@example.com");
            authenticator->setPassword("secret");
            authenticator->setDelegate(rec);
            authenticator->authenticate();
        } else {
            server.route(TwitterAPI::kStatusPath, moved);
            api = TwitterAPI::create(main);
            api->setToken({"tok", "sec"});
            api->setDelegate(rec);
            ASSERT_TRUE(api->tweetMessage("hi")) << c.name;
        }
        ASSERT_TRUE(pf::test::runUntil([&] { return rec->calls > 0; })) << c.name;
        EXPECT_EQ(rec->calls, 1) << c.name;
        EXPECT_FALSE(rec->token) << c.name;
        EXPECT_TRUE(rec->succeeded.empty()) << c.name;
        EXPECT_TRUE(rec->failed || rec->failures.size() == 1) << c.name;
        // The target may be the server that received the post, so its own request is allowed and
        // only "/ok" is not.
        for (const auto& request : c.target->requests()) EXPECT_NE(request.path, "/ok") << c.name;
    }
}

TEST_F(TwitterServiceTest, TokenIsKeptInTheKeychainNotTheSettings) {
    TwitterTokenStore store;
    EXPECT_FALSE(store.load());
    ASSERT_TRUE(store.save({"tok\"1", "sec&2"}));
    // A new store object reads it back, so the token comes from the keychain and not from a copy
    // in `store`.
    EXPECT_EQ(TwitterTokenStore().load(), (TwitterToken{"tok\"1", "sec&2"}));
    EXPECT_TRUE(pf::Keychain(TwitterTokenStore::kAccessGroup).get(TwitterTokenStore::kService, TwitterTokenStore::kAccount));
    // The fixture's own settings make this write a file: the secret must not be in it.
    ASSERT_TRUE(defaults.synchronize());
    std::optional<pf::Data> settings = pf::FileUtil::readFile(home.path() + "/Library/Preferences/" +
                                                              pf::UserDefaults::bundleIdentifier() + ".plist");
    ASSERT_TRUE(settings);
    EXPECT_EQ(pf::stringFromData(*settings).find("sec&2"), std::string::npos);
    // The printable form of a token must show neither half, as it may end up in a log.
    const std::string description = TwitterToken{"tok-x", "sec-y"}.description();
    EXPECT_EQ(description.find("tok-x"), std::string::npos);
    EXPECT_EQ(description.find("sec-y"), std::string::npos);
    store.clear();
    EXPECT_FALSE(store.load());

    // An item that is no usable token asks for a login instead of failing every post.
    for (const char* item : {"not json", R"(["tok","sec"])", R"({"token":"tok"})", R"({"token":"tok","secret":2})",
                             R"({"token":"","secret":""})", R"({"token":"tok","secret":""})"}) {
        // Each item replaces the last one in the keychain. Broken JSON, an array, a missing or
        // non-text secret and empty halves all count as no token.
        ASSERT_TRUE(pf::Keychain(TwitterTokenStore::kAccessGroup)
                        .set(TwitterTokenStore::kService, TwitterTokenStore::kAccount, pf::dataFromString(item)));
        EXPECT_FALSE(store.load()) << item;
    }
}

} // namespace
} // namespace trevlin
