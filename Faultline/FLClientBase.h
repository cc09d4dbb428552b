#pragma once
// The common base of the kit's server clients: one FLWebClient carrying the kit's
// identification headers, the application facts asked of the delegate (the facade), the
// build's instance identifier, and the encrypted identification texts sent in headers.
// The header encryption uses a key derived from the API key and bundle identifier, both of
// which travel in the clear beside it: the server expects it, it keeps nothing secret.
// Configured once at start, read-only afterwards.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Faultline/FLWebClient/FLWebClient.h"
#include "platform/values/Data.h"
#include "platform/values/Value.h"

namespace faultline {

class FLClientDelegate {
public:
    virtual ~FLClientDelegate() = default;
    virtual std::string APIKey() const { return {}; }
    virtual std::string bundleId() const { return {}; }
    // Architecture name to image UUID text.
    virtual std::map<std::string, std::string> executableSlices() const { return {}; }
    virtual std::map<std::string, std::string> alternateExecutableSlices() const { return {}; }
    virtual pf::Dictionary identificationDictionary() const { return {}; }
    virtual std::uint32_t deliveryMechanism() const { return 0; }
};

struct FLClientSettings {
    // The developer token the service asks of this SDK; a setting, so it can be replaced.
    std::string developerToken = "b41e7c09d2a58f36e7c1049ab5d2e83f6071c9ad";
};

class FLClientBase {
public:
    static constexpr const char* kDeveloperTokenHeader = "X-FAULTLINE-DEVELOPER-TOKEN";
    static constexpr const char* kUserAgent = "Faultline iOS SDK/2.2.10";

    FLClientBase(std::string url, const FLClientSettings& settings = {},
                 pf::HttpClient& http = pf::HttpClient::shared());
    virtual ~FLClientBase() = default;

    // SHA-1 (hex) of the slices' UUIDs in architecture order; "(unknown)" without slices.
    std::string instanceIdentifier() const;
    std::optional<pf::Data> identificationData() const;
    std::string sourceString() const;

    // The first 32 hex digits of SHA-1(seed + salt with its dots widened).
    static std::string newHashedKeyWithSeed(const std::string& seed, const std::string& salt);
    // AES-256-ECB with PKCS#7 under the derived key; empty on failure.
    pf::Data headerDataForData(const pf::Data& data) const;
    // {"k":"v",...} with keys and values escaped as JSON strings; numbers quoted too.
    static std::string headerStringForDictionary(const pf::Dictionary& dictionary);
    std::optional<pf::Data> headerDataForDictionary(const pf::Dictionary& dictionary) const;
    pf::Data headerDataForArray(const pf::Array& array) const;

    void setDelegate(std::weak_ptr<FLClientDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<FLWebClient>& webClient() const { return webClient_; }
    void setWebClient(std::shared_ptr<FLWebClient> client) { webClient_ = std::move(client); }

private:
    std::shared_ptr<FLWebClient> webClient_;
    std::weak_ptr<FLClientDelegate> delegate_;
};

} // namespace faultline
