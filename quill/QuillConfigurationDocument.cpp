/*
 * Walks a parsed document from the root down and gives back the first fault it meets as a short
 * text; an empty optional means it met none. fault() takes version, urls and data in that order,
 * and each item of data goes through entry(), which passes a nested configuration on to
 * bandConfiguration(). Absent keys pass and unknown keys of the root, an entry or a configuration
 * are ignored, but a configuration that is not empty must be complete. The functions share no
 * state and change nothing.
 */
#include "quill/QuillConfigurationDocument.h"

#include <cmath>
#include <cstdint>

#include "quill/QuillURL.h"

namespace quill {

namespace {

using Fault = std::optional<std::string>;

// A configuration that is not empty must hold each of these, so a key added here makes documents
// without it fail.
const char* const kOffsetKeys[] = {"soPortraitPositive",         "soPortraitNegative",       "soPortraitUpsideDownPositive",
                                   "soPortraitUpsideDownNegative", "soLandscapeLeftPositive", "soLandscapeLeftNegative",
                                   "soLandscapeRightPositive",   "soLandscapeRightNegative"};

std::optional<double> number(const pf::Value& value) {
    if (const auto* i = value.asInteger()) return static_cast<double>(*i);
    // Infinities and NaN are refused here because NaN compares false with both bounds in
    // numberIn() and would otherwise pass as in range.
    if (const auto* r = value.asReal(); r && std::isfinite(*r)) return *r;
    return std::nullopt;
}

// Both ends belong to the range: a weight of 0 or of 100 passes.
Fault numberIn(const pf::Value& value, const std::string& key, double low, double high) {
    const auto n = number(value);
    if (!n || *n < low || *n > high) return key + " is not a number in range";
    return std::nullopt;
}

Fault switchValue(const pf::Dictionary& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end()) return std::nullopt;
    const auto* i = it->second.asInteger();
    if (!i || (*i != 0 && *i != 1)) return std::string(key) + " is not 0 or 1";
    return std::nullopt;
}

Fault bandConfiguration(const pf::Value& value) {
    const auto* configuration = value.asDictionary();
    if (!configuration) return "configuration is not an object";
    // An empty object is accepted before the required keys are looked for.
    if (configuration->empty()) return std::nullopt;
    const auto bandsIt = configuration->find("b");
    const auto* bands = bandsIt == configuration->end() ? nullptr : bandsIt->second.asArray();
    if (!bands || bands->size() < 2 || bands->size() > QuillConfigurationDocument::kMaxListItems) {
        return "b is not a list of band edges";
    }
    // Starting below 0 lets a first edge of 0 count as a rise. A first edge of 5 also rises from
    // -1 and is stopped by the test for 0, which can apply to the first edge only, as previous is
    // 0 or more from then on. So 0, 40, 90 passes, while 0, 40, 40 fails at the third edge.
    double previous = -1.0;
    for (const auto& edge : *bands) {
        const auto n = number(edge);
        if (!n || *n <= previous || *n > QuillConfigurationDocument::kMaxBandLengthPoints) return "b does not rise";
        if (previous < 0 && *n != 0.0) return "b does not start at 0";
        previous = *n;
    }
    if (configuration->find("weight") == configuration->end()) return "weight is missing";
    // The lookup just above makes sure that at() finds the key.
    if (auto fault = numberIn(configuration->at("weight"), "weight", 0.0, 100.0)) return fault;
    for (const char* key : kOffsetKeys) {
        const auto it = configuration->find(key);
        if (it == configuration->end()) return std::string(key) + " is missing";
        const double limit = QuillConfigurationDocument::kMaxOffsetPoints;
        if (auto fault = numberIn(it->second, key, -limit, limit)) return fault;
    }
    return std::nullopt;
}

Fault entry(const pf::Value& value) {
    const auto* entry = value.asDictionary();
    if (!entry) return "an entry is not an object";
    if (const auto it = entry->find("platforms"); it != entry->end()) {
        const auto* platforms = it->second.asArray();
        // The length is tested before the loop, so an overlong list is refused without walking its
        // items.
        if (!platforms || platforms->size() > QuillConfigurationDocument::kMaxListItems) return "platforms is not a list";
        for (const auto& platform : *platforms) {
            const auto* text = platform.asString();
            if (!text || text->size() > QuillConfigurationDocument::kMaxTextBytes) return "a platform is not a name";
        }
    }
    if (const auto it = entry->find("models"); it != entry->end()) {
        const auto* models = it->second.asArray();
        if (!models || models->size() > QuillConfigurationDocument::kMaxListItems) return "models is not a list";
        for (const auto& model : *models) {
            const auto* code = model.asInteger();
            if (!code || *code < 0 || *code > 255) return "a model is not a model code";
        }
    }
    if (const auto it = entry->find("description"); it != entry->end()) {
        const auto* text = it->second.asString();
        if (!text || text->size() > QuillConfigurationDocument::kMaxTextBytes) return "description is not a text";
    }
    if (const auto it = entry->find("configuration"); it != entry->end()) {
        if (auto fault = bandConfiguration(it->second)) return fault;
    }
    for (const char* key : {"transmitterPower", "secondTransmitterEnabled", "receiverGain"}) {
        if (auto fault = switchValue(*entry, key)) return fault;
    }
    if (const auto it = entry->find("pointsPerInch"); it != entry->end()) {
        const auto n = number(it->second);
        // Zero is excluded here, so numberIn(), whose lower bound is inclusive, does not fit.
        if (!n || *n <= 0.0 || *n > QuillConfigurationDocument::kMaxPointsPerInch) return "pointsPerInch is out of range";
    }
    return std::nullopt;
}

Fault urls(const pf::Value& value, const std::string& connectionsHost) {
    const auto* table = value.asDictionary();
    if (!table || table->size() > QuillConfigurationDocument::kMaxListItems) return "urls is not an object";
    // Every value must be a text, whatever its name; that is also what allows asString() to be
    // dereferenced without a check below.
    for (const auto& [name, url] : *table) {
        const auto* text = url.asString();
        if (!text || text->size() > QuillConfigurationDocument::kMaxTextBytes) return "a URL is not a text";
    }
    if (const auto it = table->find(kQuillConnectionsURLKey); it != table->end()) {
        const auto parsed = QuillURL::parse(*it->second.asString());
        // The parsed host has to equal connectionsHost exactly, so a subdomain of it fails. A
        // table without this key passes.
        if (!parsed || parsed->scheme != "https" || parsed->host != connectionsHost) {
            return "the event service is not https on " + connectionsHost;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> QuillConfigurationDocument::fault(const pf::Value& document,
                                                            const std::string& connectionsHost) {
    const auto* root = document.asDictionary();
    if (!root) return "the document is not an object";
    if (const auto it = root->find("version"); it != root->end()) {
        const auto* version = it->second.asInteger();
        if (!version || *version < 0) return "version is not an unsigned integer";
    }
    if (const auto it = root->find("urls"); it != root->end()) {
        if (auto fault = urls(it->second, connectionsHost)) return fault;
    }
    if (const auto it = root->find("data"); it != root->end()) {
        const auto* data = it->second.asArray();
        if (!data || data->size() > kMaxEntries) return "data is not a list of entries";
        for (const auto& item : *data) {
            if (auto fault = entry(item)) return fault;
        }
    }
    return std::nullopt;
}

std::uint64_t QuillConfigurationDocument::version(const pf::Value& document) {
    const auto* version = document["version"].asInteger();
    // The sign is tested before the cast, since -1 would turn into 18446744073709551615. A
    // negative or non-integer version gives 0, the same as a missing one.
    return version && *version > 0 ? static_cast<std::uint64_t>(*version) : 0;
}

}  // namespace quill
