#include "Classes/connection/AppListEntry.h"

namespace trevlin {

std::optional<std::size_t> AppListEntry::placeOf(std::string_view key) {
    for (std::size_t i = 0; i < kKnownKeys.size(); ++i) {
        if (kKnownKeys[i] == key) return i;
    }
    return std::nullopt;
}

const std::string* AppListEntry::textForKey(std::string_view key) const {
    if (const auto place = placeOf(key)) return known_[*place] ? &*known_[*place] : nullptr;
    const auto it = others_.find(std::string(key));
    return it == others_.end() ? nullptr : it->second.asString();
}

std::optional<std::string> AppListEntry::objectForKey(std::string_view key) const {
    const std::string* text = textForKey(key);
    if (!text) return std::nullopt;
    return *text;
}

void AppListEntry::setObject(std::string text, std::string_view key) {
    if (const auto place = placeOf(key)) {
        known_[*place] = std::move(text);
    } else {
        others_[std::string(key)] = pf::Value(std::move(text));
    }
}

pf::Dictionary AppListEntry::dictionary() const {
    pf::Dictionary all = others_;
    for (std::size_t i = 0; i < kKnownKeys.size(); ++i) {
        if (known_[i]) all[std::string(kKnownKeys[i])] = pf::Value(*known_[i]);
    }
    return all;
}

} // namespace trevlin
