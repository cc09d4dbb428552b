/*
 * Checks how a client names the app, encodes its headers and sends them. A delegate supplies the
 * slices, API key and identification dictionary, from which the client derives an instance
 * identifier and encrypted header data. The JSON text and the key derivation are static and called
 * directly, the rest goes through a client. The last test sends requests to a local server and
 * reads back the headers that arrived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "Faultline/FLClientBase.h"
#include "platform/values/Crypto.h"
#include "platform/values/Json.h"
#include "tests/support/ReportServer.h"

using faultline::FLClientBase;

namespace {

// Its dictionaries are public so that a test can change an answer while the client already holds
// the delegate.
class FixedDelegate final : public faultline::FLClientDelegate {
public:
    std::map<std::string, std::string> slices, alternate;
    pf::Dictionary identification;
    std::string APIKey() const override { return "KEY123"; }
    std::string bundleId() const override { return "com.example.app"; }
    std::map<std::string, std::string> executableSlices() const override { return slices; }
    std::map<std::string, std::string> alternateExecutableSlices() const override { return alternate; }
    pf::Dictionary identificationDictionary() const override { return identification; }
};

TEST(FLClientBaseTest, InstanceIdentifierHashesTheSlicesInArchitectureOrder) {
    // std::map sorts "arm64" before "armv7", so the initializer's order does not count: "B" comes
    // before "A" in both filled cases. The third case expects the same digest from the alternate
    // slices when the main ones are empty.
    const struct {
        std::map<std::string, std::string> slices, alternate;
        std::string identifier;
    } cases[] = {
        {{}, {}, "(unknown)"},
        {{{"armv7", "A"}, {"arm64", "B"}}, {}, "eb28d7ef234301a3371720ea0d790df1a9c4363a"},
        {{}, {{"armv7", "A"}, {"arm64", "B"}}, "eb28d7ef234301a3371720ea0d790df1a9c4363a"},
    };
    for (const auto& c : cases) {
        FLClientBase client("https://127.0.0.1/");
        auto delegate = std::make_shared<FixedDelegate>();
        delegate->slices = c.slices;
        delegate->alternate = c.alternate;
        client.setDelegate(delegate);
        EXPECT_EQ(client.instanceIdentifier(), c.identifier);
    }
    EXPECT_EQ(FLClientBase("https://127.0.0.1/").instanceIdentifier(), "(unknown)");
}

// Texts with quotes and backslashes stay inside their strings.
TEST(FLClientBaseTest, HeaderTextIsEscapedJSON) {
    const pf::Dictionary cases[] = {
        {{"k", "v"}},
        {{"name", "say \"hi\" \\ bye"}, {"n", 42}, {"b\"ad", "x"}},
    };
    EXPECT_EQ(FLClientBase::headerStringForDictionary({{"k", "v"}}), R"({"k":"v"})");
    for (const auto& dictionary : cases) {
        const std::string text = FLClientBase::headerStringForDictionary(dictionary);
        const auto parsed = pf::Json::parse(text);
        ASSERT_TRUE(parsed) << text;
        for (const auto& [key, value] : dictionary) {
            // Numbers are expected back as strings: 42 must parse as "42".
            const std::string expected = value.asString() ? *value.asString() : std::to_string(*value.asInteger());
            EXPECT_EQ((*parsed)[key], pf::Value(expected)) << text;
        }
    }
}

TEST(FLClientBaseTest, HeaderDataIsAES256UnderTheDerivedKey) {
    EXPECT_EQ(FLClientBase::newHashedKeyWithSeed("KEY123", "com.example.app"), "f5e08400572366bc343cad8fd2d2ede4");
    FLClientBase client("https://127.0.0.1/");
    auto delegate = std::make_shared<FixedDelegate>();
    client.setDelegate(delegate);
    // PKCS7 fills up to the next multiple of 16 and adds at least one byte: 20 grows by 12 to 32,
    // while 32 and 0 each gain a whole block.
    const struct {
        std::size_t in, out;
    } cases[] = {{20, 32}, {32, 48}, {0, 16}};
    for (const auto& c : cases) {
        const pf::Data plain(c.in, 'p');
        const pf::Data sealed = client.headerDataForData(plain);
        EXPECT_EQ(sealed.size(), c.out) << c.in;
        // The 32 hex characters serve as the key bytes themselves, which makes 256 bits. ECB takes
        // no initialization vector, hence the empty argument.
        EXPECT_EQ(pf::aesDecrypt(pf::CipherMode::ECB, pf::Padding::PKCS7, "f5e08400572366bc343cad8fd2d2ede4", {}, sealed),
                  plain);
    }
    EXPECT_FALSE(client.identificationData());
    delegate->identification = {{"device", "D"}};
    // {"device":"D"} is 14 bytes, which padding brings to one block.
    EXPECT_EQ(client.identificationData()->size(), 16u);
}

TEST(FLClientBaseTest, IdentificationHeadersGoWithEveryRequest) {
    pf::test::ReportServer server;
    pf::HttpClient http;
    http.setTrustAnchorFile(server.caFile());
    const struct {
        std::optional<std::string> token;
        std::string sent;
    } cases[] = {{std::nullopt, "b41e7c09d2a58f36e7c1049ab5d2e83f6071c9ad"}, {"0123abcd", "0123abcd"}};
    for (const auto& c : cases) {
        faultline::FLClientSettings settings;
        if (c.token) settings.developerToken = *c.token;
        FLClientBase client(server.url("/"), settings, http);
        // Shared with the callback, so the promise outlives this scope if the wait times out and
        // the reply comes later.
        auto done = std::make_shared<std::promise<void>>();
        client.webClient()->getPath("ping", [done](const faultline::FLWebResponse&) { done->set_value(); });
        ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // Both cases ask the same server for the same path, so the newest entry is the one just
        // sent.
        const pf::Value entry(server.requests("/ping").back());
        EXPECT_EQ(entry["headers"]["x-faultline-developer-token"], pf::Value(c.sent));
        EXPECT_EQ(entry["headers"]["user-agent"], pf::Value("Faultline iOS SDK/2.2.10"));
        EXPECT_EQ(entry["headers"]["x-faultline-api-client-build-version"], pf::Value("45"));
    }
}

} // namespace
