/*
 * Gives the server clients their fixed headers and the encrypted texts that identify the
 * application. A dictionary or array is first written as compact JSON with quoted values, then
 * encrypted under a key made from the delegate's API key and bundle identifier. The delegate is
 * locked anew in each call that needs it, and a missing one leads to fallback values.
 */
#include "Faultline/FLClientBase.h"

#include "platform/values/Crypto.h"
#include "platform/values/Json.h"

namespace faultline {
namespace {

// The hex digits themselves serve as key bytes: 32 characters make the 32 bytes AES-256 needs.
constexpr std::size_t kKeyLength = 32;

// Flattens a value to text: true gives "1", 7 gives "7", and anything else, such as a nested
// array, gives its own JSON text.
std::string valueText(const pf::Value& value) {
    if (const auto* text = value.asString()) return *text;
    if (const auto* flag = value.asBool()) return *flag ? "1" : "0";
    if (const auto* number = value.asInteger()) return std::to_string(*number);
    return pf::Json::serialize(value).value_or("");
}

std::string quoted(const std::string& text) { return pf::Json::serialize(pf::Value(text)).value_or("\"\""); }

} // namespace

FLClientBase::FLClientBase(std::string url, const FLClientSettings& settings, pf::HttpClient& http)
    : webClient_(FLWebClient::create(std::move(url), http)) {
    // These headers belong to this client object; one put in later by setWebClient gets none of
    // them here.
    webClient_->addValue(settings.developerToken, kDeveloperTokenHeader);
    webClient_->addValue(kUserAgent, "User-Agent");
    webClient_->addValue("Faultline iOS SDK", "X-FAULTLINE-API-CLIENT-TYPE");
    webClient_->addValue("2.2.10", "X-FAULTLINE-API-CLIENT-VERSION");
    webClient_->addValue("2.2.10", "X-FAULTLINE-API-CLIENT-DISPLAY-VERSION");
    webClient_->addValue("45", "X-FAULTLINE-API-CLIENT-BUILD-VERSION");
}

std::string FLClientBase::instanceIdentifier() const {
    const auto delegate = delegate_.lock();
    if (!delegate) return "(unknown)";
    auto slices = delegate->executableSlices();
    if (slices.empty()) slices = delegate->alternateExecutableSlices();
    if (slices.empty()) return "(unknown)";
    std::string joined;
    // The ascending order keeps the digest the same from run to run: arm64's UUID comes before
    // armv7's, whatever order they were added in.
    for (const auto& [architecture, uuid] : slices) joined += uuid;  // std::map: keys ascending
    return pf::hexDigest(pf::DigestAlgorithm::SHA1, joined);
}

std::optional<pf::Data> FLClientBase::identificationData() const {
    const auto delegate = delegate_.lock();
    if (!delegate) return std::nullopt;
    return headerDataForDictionary(delegate->identificationDictionary());
}

std::string FLClientBase::sourceString() const {
    const auto delegate = delegate_.lock();
    return std::to_string(delegate ? static_cast<int>(delegate->deliveryMechanism()) : 0);
}

std::string FLClientBase::newHashedKeyWithSeed(const std::string& seed, const std::string& salt) {
    const std::string from(1, static_cast<char>(0x2E));
    const std::string to{static_cast<char>(0x5F), static_cast<char>(0x2E), static_cast<char>(0x5F)};
    std::string widened;
    // Each dot of the salt becomes "_._", so "a.b" is hashed as "a_._b" behind the seed.
    for (char c : salt) widened += c == from[0] ? to : std::string(1, c);
    return pf::hexDigest(pf::DigestAlgorithm::SHA1, seed + widened).substr(0, kKeyLength);
}

pf::Data FLClientBase::headerDataForData(const pf::Data& data) const {
    const auto delegate = delegate_.lock();
    const std::string key = newHashedKeyWithSeed(delegate ? delegate->APIKey() : "", delegate ? delegate->bundleId() : "");
    return pf::aesEncrypt(pf::CipherMode::ECB, pf::Padding::PKCS7, key, {}, data).value_or(pf::Data{});
}

std::string FLClientBase::headerStringForDictionary(const pf::Dictionary& dictionary) {
    std::string text = "{";
    for (const auto& [key, value] : dictionary) text += quoted(key) + ":" + quoted(valueText(value)) + ",";
    // Every pair leaves a comma behind, so the last one goes: {a: 7, b: true} ends as
    // {"a":"7","b":"1"}. With no pairs this would remove the brace instead.
    if (!dictionary.empty()) text.pop_back();
    return text + "}";
}

std::optional<pf::Data> FLClientBase::headerDataForDictionary(const pf::Dictionary& dictionary) const {
    // An empty dictionary yields no header data, while headerDataForArray still encrypts "[]" for
    // an empty array.
    if (dictionary.empty()) return std::nullopt;
    const std::string text = headerStringForDictionary(dictionary);
    return headerDataForData(pf::Data(text.begin(), text.end()));
}

pf::Data FLClientBase::headerDataForArray(const pf::Array& array) const {
    std::string text = "[";
    for (const auto& element : array) {
        if (text.size() > 1) text += ",";
        // An element that is no dictionary is written as {}, which keeps the count and positions
        // of the others.
        text += headerStringForDictionary(element.asDictionary() ? *element.asDictionary() : pf::Dictionary{});
    }
    text += "]";
    return headerDataForData(pf::Data(text.begin(), text.end()));
}

} // namespace faultline
