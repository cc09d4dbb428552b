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

const pf::Data* WidgetMediaState::iconFor(std::string_view key) const {
    const auto it = std::find_if(appIcons.begin(), appIcons.end(), [key](const auto& e) { return e.first == key; });
    return it == appIcons.end() ? nullptr : &it->second;
}

const pf::Data* WidgetMediaState::mediaAppIcon() const {
    if (!currentMediaAppName || appListData.empty() || appIcons.empty()) return nullptr;
    // Indexed once: a list and the icons held each run to thousands.
    std::unordered_map<std::string_view, const pf::Data*> held;
    held.reserve(appIcons.size());
    for (const auto& [key, data] : appIcons) held.emplace(key, &data);
    for (auto it = appListData.rbegin(); it != appListData.rend(); ++it) {
        const auto& sub = *it;
        if (sub.size() < 3 || sub[0] != *currentMediaAppName) continue;
        if (const auto icon = held.find(sub[2]); icon != held.end()) return icon->second;
    }
    return nullptr;
}

std::size_t WidgetMediaState::setIcons(std::vector<std::pair<std::string, pf::Data>> icons) {
    // One look-up per icon, not a walk of every icon held.
    std::unordered_map<std::string, std::size_t> held;
    held.reserve(appIcons.size() + icons.size());
    for (std::size_t i = 0; i < appIcons.size(); ++i) held.emplace(appIcons[i].first, i);
    std::size_t refused = 0;
    for (auto& [key, data] : icons) {
        if (const auto it = held.find(key); it != held.end()) {
            appIcons[it->second].second = std::move(data);
        } else if (appIcons.size() < kMaxApplications) {
            held.emplace(key, appIcons.size());
            appIcons.emplace_back(std::move(key), std::move(data));
        } else {
            ++refused;
        }
    }
    return refused;
}

bool isManagedProgram(const std::string& name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "itunes" || lower == "spotify";
}

} // namespace trevlin::widget
