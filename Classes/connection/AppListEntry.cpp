#include "Classes/connection/AppListEntry.h"

#include <algorithm>

namespace trevlin {

AppListEntry::AppListEntry(const KnownTexts& texts) {
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text ? text->size() : 0;
    texts_.reserve(bytes);
    for (std::size_t i = 0; i < kKnownCount; ++i) {
        if (!texts[i]) continue;
        known_[i] = {std::uint32_t(texts_.size()), std::uint32_t(texts[i]->size())};
        texts_ += *texts[i];
    }
}

std::optional<std::size_t> AppListEntry::placeOf(std::string_view key) {
    for (std::size_t i = 0; i < kKnownKeys.size(); ++i) {
        if (kKnownKeys[i] == key) return i;
    }
    return std::nullopt;
}

std::optional<std::string_view> AppListEntry::textForKey(std::string_view key) const {
    if (const auto place = placeOf(key)) {
        if (known_[*place].size == kAbsent) return std::nullopt;
        return known(*place);
    }
    const auto it = others_.find(std::string(key));
    if (it == others_.end() || !it->second.asString()) return std::nullopt;
    return std::string_view(*it->second.asString());
}

std::optional<std::string> AppListEntry::objectForKey(std::string_view key) const {
    const auto text = textForKey(key);
    if (!text) return std::nullopt;
    return std::string(*text);
}

void AppListEntry::setObject(std::string_view text, std::string_view key) {
    const auto place = placeOf(key);
    if (!place) {
        others_[std::string(key)] = pf::Value(std::string(text));
        return;
    }
    if (known_[*place].size != kAbsent) {
        // Set again (a list naming one application twice): the old text leaves the string.
        std::string kept;
        kept.reserve(texts_.size() - known_[*place].size + text.size());
        for (std::size_t i = 0; i < known_.size(); ++i) {
            if (i == *place || known_[i].size == kAbsent) continue;
            const std::string_view old = known(i);
            known_[i].at = std::uint32_t(kept.size());
            kept += old;
        }
        texts_ = std::move(kept);
    }
    known_[*place] = {std::uint32_t(texts_.size()), std::uint32_t(text.size())};
    texts_ += text;
}

pf::Dictionary AppListEntry::dictionary() const {
    pf::Dictionary all = others_;
    for (std::size_t i = 0; i < kKnownKeys.size(); ++i) {
        if (known_[i].size != kAbsent) all[std::string(kKnownKeys[i])] = pf::Value(std::string(known(i)));
    }
    return all;
}

} // namespace trevlin
