/*
 * Reads and changes an application entry whose known keys have fixed slots and whose other keys
 * sit in a dictionary. Lookups try the slot first, then the dictionary. Changes to either go into
 * a new block that replaces the shared one, so copies of the entry keep what they had.
 */
#include "Classes/connection/AppListEntry.h"

namespace trevlin {

AppListEntry::AppListEntry(const KnownTexts& texts) { own(texts); }

void AppListEntry::own(const KnownTexts& texts) {
    std::string bytes;
    for (const auto& text : texts) {
        if (text) bytes += *text;
    }
    ListRecord fresh(bytes);
    std::size_t at = 0;
    // With "ab" at place 1 and "7" at place 3 the bytes are "ab7": place 1 views offset 0, length
    // 2, place 3 offset 2, length 1, and present_ gains bits 1 and 3.
    for (std::size_t i = 0; i < kKnownCount; ++i) {
        if (!texts[i]) continue;
        known_[i] = fresh.text().substr(at, texts[i]->size());
        present_ |= std::uint8_t(1U << i);
        at += texts[i]->size();
    }
    auto changes = std::make_shared<Changes>(changed());
    changes->own = std::move(fresh);
    // The old block is released last, because `texts` may view bytes that it holds.
    changes_ = std::move(changes);
}

void AppListEntry::view(const KnownTexts& texts) {
    for (std::size_t i = 0; i < kKnownCount; ++i) {
        // An empty place keeps its earlier text and bit, so a call can add or replace texts but
        // not remove one.
        if (!texts[i]) continue;
        known_[i] = *texts[i];
        present_ |= std::uint8_t(1U << i);
    }
}

std::optional<std::size_t> AppListEntry::placeOf(std::string_view key) {
    for (std::size_t i = 0; i < kKnownKeys.size(); ++i) {
        if (kKnownKeys[i] == key) return i;
    }
    return std::nullopt;
}

std::optional<std::string_view> AppListEntry::textForKey(std::string_view key) const {
    if (const auto place = placeOf(key)) return textAt(Known(*place));
    if (!changes_) return std::nullopt;
    const auto it = changes_->others.find(std::string(key));
    if (it == changes_->others.end() || !it->second.asString()) return std::nullopt;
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
        auto changes = std::make_shared<Changes>(changed());
        changes->others[std::string(key)] = pf::Value(std::string(text));
        changes_ = std::move(changes);
        return;
    }
    // The texts set before move with the new one into fresh bytes of the entry's own; those in
    // the list's record stay where they are. A copy made earlier keeps the bytes it shares.
    KnownTexts owned{};
    for (std::size_t i = 0; i < kKnownCount; ++i) {
        if (i != *place && has(i) && changes_ && changes_->own.holds(known_[i])) owned[i] = known_[i];
    }
    owned[*place] = text;
    own(owned);
}

pf::Dictionary AppListEntry::dictionary() const {
    pf::Dictionary all = changes_ ? changes_->others : pf::Dictionary();
    // setObject() files known keys by place, so nothing in `others` is overwritten here.
    for (std::size_t i = 0; i < kKnownKeys.size(); ++i) {
        if (has(i)) all[std::string(kKnownKeys[i])] = pf::Value(std::string(known_[i]));
    }
    return all;
}

} // namespace trevlin
