/*
 * Keeps the icon table of the widget's media state within its bounds and picks and decodes
 * pictures from it. A batch of icons goes through setIcons, which asks an IconBudget about each
 * one before touching the table, so a refusal leaves the table as it was. The look-ups return
 * pointers into that same table, and iconPicture turns such bytes into an image.
 */
#include "widget/WidgetMediaState.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "platform/image/ImageCodec.h"
#include "platform/values/Log.h"

namespace trevlin::widget {

pf::ImagePtr WidgetMediaState::iconPicture(const pf::Data& bytes) {
    std::string error;
    auto pixels = pf::ImageCodec::decode(bytes, kMaxIconPixelSide, error);
    if (!pixels) {
        pf::logf(pf::LogLevel::Warning, "Application icon skipped: %s", error.c_str());
        return nullptr;
    }
    return pf::Image::create(pixels->width, pixels->height, 1.0, std::move(pixels->rgba));
}

// The pointer leads into appIcons: a later setIcons may move or replace the bytes, so use it
// before then.
const pf::Data* WidgetMediaState::iconFor(std::string_view key) const {
    const auto it = std::find_if(appIcons.begin(), appIcons.end(), [key](const auto& e) { return e.first == key; });
    return it == appIcons.end() ? nullptr : &it->second;
}

const pf::Data* WidgetMediaState::mediaAppIcon() const {
    if (!currentMediaAppName || appListData.empty() || appIcons.empty()) return nullptr;
    // Indexed once: a list and the icons held each run to thousands.
    std::unordered_map<std::string_view, const pf::Data*> held;
    held.reserve(appIcons.size());
    // The map's keys are views of the strings in appIcons, which must not change while it is in
    // use.
    for (const auto& [key, data] : appIcons) held.emplace(key, &data);
    for (auto it = appListData.rbegin(); it != appListData.rend(); ++it) {
        const auto& sub = *it;
        // The size check comes first because sub[0] and sub[2] are read after it; shorter items
        // are passed over.
        if (sub.size() < 3 || sub[0] != *currentMediaAppName) continue;
        if (const auto icon = held.find(sub[2]); icon != held.end()) return icon->second;
    }
    return nullptr;
}

std::size_t WidgetMediaState::setIcons(std::vector<std::pair<std::string, pf::Data>> icons) {
    // One look-up per icon, not a walk of every icon held.
    std::unordered_map<std::string, std::size_t> held;
    held.reserve(appIcons.size() + icons.size());
    std::size_t heldBytes = 0;
    for (std::size_t i = 0; i < appIcons.size(); ++i) {
        held.emplace(appIcons[i].first, i);
        heldBytes += appIcons[i].second.size();
    }
    IconBudget budget(appIcons.size(), heldBytes);
    for (auto& [key, data] : icons) {
        const auto it = held.find(key);
        const bool replaces = it != held.end();
        if (!budget.take(data.size(), replaces ? std::optional(appIcons[it->second].second.size()) : std::nullopt)) {
            continue;
        }
        if (replaces) {
            appIcons[it->second].second = std::move(data);
        } else {
            // The index is taken before the append, so it is the slot the icon is about to fill,
            // and the key is copied here before it is moved away. The same key later in the batch
            // then replaces this icon.
            held.emplace(key, appIcons.size());
            appIcons.emplace_back(std::move(key), std::move(data));
        }
    }
    return budget.report();
}

bool IconBudget::take(std::size_t bytes, std::optional<std::size_t> replaced) {
    if (bytes > WidgetMediaState::kMaxIconBytes) {
        ++tooLarge_;
        return false;
    }
    // A replacement adds no key, so it passes even when the table is full.
    if (!replaced && held_ >= WidgetMediaState::kMaxApplications) {
        ++pastCount_;
        return false;
    }
    // With 1000 bytes held, putting 500 in place of 300 gives 1200. The replaced size must already
    // be counted in heldBytes_, or the unsigned subtraction would wrap.
    const std::size_t after = heldBytes_ - replaced.value_or(0) + bytes;
    if (after > WidgetMediaState::kMaxIconBytesHeld) {
        ++pastBytes_;
        return false;
    }
    heldBytes_ = after;
    if (!replaced) ++held_;
    return true;
}

std::size_t IconBudget::report() const {
    if (tooLarge_ > 0) {
        pf::logf(pf::LogLevel::Warning, "Application icons refused: %zu over the %zu bytes an icon may take", tooLarge_,
                 WidgetMediaState::kMaxIconBytes);
    }
    if (pastCount_ > 0) {
        pf::logf(pf::LogLevel::Warning, "Application icons skipped: %zu past the %zu held", pastCount_,
                 WidgetMediaState::kMaxApplications);
    }
    if (pastBytes_ > 0) {
        pf::logf(pf::LogLevel::Warning, "Application icons refused: %zu past the %zu bytes held in all", pastBytes_,
                 WidgetMediaState::kMaxIconBytesHeld);
    }
    // take() stops at the first bound broken, so each refused icon is counted once in this sum.
    return tooLarge_ + pastCount_ + pastBytes_;
}

bool isManagedProgram(const std::string& name) {
    std::string lower(name);
    // Taken as unsigned char because std::tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "itunes" || lower == "spotify";
}

} // namespace trevlin::widget
