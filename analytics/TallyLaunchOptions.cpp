/*
 * Flattens launch options of mixed types into lists of texts by key. merge() first picks out the
 * known keys, then falls back to reading the whole argument when the map has not grown. Two
 * conversions serve it: plainText() rejects containers, so property-list reading skips them, while
 * description() writes them as JSON for the known keys and the log.
 */
#include "analytics/TallyLaunchOptions.h"

#include "analytics/TallyProtocolData.h"
#include "analytics/TallyUtil.h"
#include "platform/values/Json.h"
#include "platform/values/Text.h"

namespace tally {

namespace {
using Map = TallyLaunchOptions::Map;

// A plain value as the report writes it; nothing for containers and data.
std::optional<std::string> plainText(const pf::Value& value) {
    // Dates become milliseconds, so one second past 1970 reads "1000"; true reads "1". Seventeen
    // significant digits let a double be read back exactly, at the price of 0.1 reading
    // "0.10000000000000001".
    if (const auto* text = value.asString()) return *text;
    if (const auto* date = value.asDate()) {
        return pf::formatC("%lld", static_cast<long long>(TallyProtocolData::millisSince1970(*date)));
    }
    if (const auto* flag = value.asBool()) return std::string(*flag ? "1" : "0");
    if (const auto* integer = value.asInteger()) return std::to_string(*integer);
    if (const auto* real = value.asReal()) return pf::formatC("%.17g", *real);
    return std::nullopt;
}

// Any value's description: plain values as above, containers as JSON.
std::string description(const pf::Value& value) {
    if (auto text = plainText(value)) return *text;
    return pf::Json::serialize(value).value_or("");
}

void parseDictionary(const pf::Dictionary& dictionary, Map& map) {
    for (const auto& [key, value] : dictionary) {
        std::vector<std::string> texts;
        if (const auto* array = value.asArray()) {
            for (const auto& element : *array) {
                if (auto text = plainText(element)) texts.push_back(std::move(*text));
            }
        } else if (auto text = plainText(value)) {
            texts.push_back(std::move(*text));
        }
        // A key without usable texts is left out, and an entry already in the map under that name
        // stays. For example, {"a": [1, "x", {}], "b": {}} gives a the texts "1" and "x" and adds
        // no b.
        if (!texts.empty()) map[key] = std::move(texts);
    }
}

void parsePropertyList(const pf::Value& value, Map& map) {
    if (const auto* array = value.asArray()) {
        // Dictionaries are read in order, so for a repeated key the last one with usable texts
        // wins; other elements are skipped.
        for (const auto& element : *array) {
            if (const auto* dictionary = element.asDictionary()) parseDictionary(*dictionary, map);
        }
    } else if (const auto* dictionary = value.asDictionary()) {
        parseDictionary(*dictionary, map);
    }
}
} // namespace

void TallyLaunchOptions::merge(const pf::Value& launchOptions, Map& map) {
    if (launchOptions.isNil()) return;
    // Remembered to tell at the end whether the known keys brought in a new entry.
    const std::size_t before = map.size();
    TallyUtil::logf(2, "TallySession: Setting launchOptions [%s], count %lu ", description(launchOptions).c_str(),
                    static_cast<unsigned long>(before));
    if (const auto* options = launchOptions.asDictionary()) {
        const auto take = [options](const char* key) -> const pf::Value* {
            const auto it = options->find(key);
            return it == options->end() ? nullptr : &it->second;
        };
        for (const char* key : {kURLKey, kSourceApplicationKey}) {
            if (const auto* value = take(key)) {
                TallyUtil::logf(2, "TallySession: Getting launchOptions from %s[%s] ", key, description(*value).c_str());
                map[key] = {description(*value)};
            }
        }
        if (const auto* value = take(kRemoteNotificationKey)) map[kRemoteNotificationFlagKey] = {description(*value)};
        if (const auto* value = take(kLocationKey)) map[kLocationFlagKey] = {description(*value)};
        if (const auto* value = take(kNewsstandDownloadsKey)) {
            std::vector<std::string> texts;
            // One text per download, containers included as JSON. An empty array still enters the
            // key, with an empty list.
            if (const auto* array = value->asArray()) {
                for (const auto& element : *array) texts.push_back(description(element));
            } else {
                texts.push_back(description(*value));
            }
            map[kNewsstandDownloadsKey] = std::move(texts);
        }
        // The annotation's entries land at the top level under their own keys, not under the
        // annotation key.
        if (const auto* value = take(kAnnotationKey)) parsePropertyList(*value, map);
    }
    // Options of just {"campaign": "x"} match no known key, so the size is unchanged and this pass
    // adds campaign with "x". When a known key did add an entry, unknown keys beside it are not
    // read.
    if (map.size() == before) parsePropertyList(launchOptions, map);
}

} // namespace tally
