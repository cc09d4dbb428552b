#include "widget/WidgetMediaState.h"

#include <algorithm>
#include <cctype>

namespace trevlin::widget {

const pf::Data* WidgetMediaState::iconFor(const std::string& key) const {
    const auto it = std::find_if(appIcons.begin(), appIcons.end(), [&key](const auto& e) { return e.first == key; });
    return it == appIcons.end() ? nullptr : &it->second;
}

void WidgetMediaState::setIcon(const std::string& key, pf::Data data) {
    const auto it = std::find_if(appIcons.begin(), appIcons.end(), [&key](const auto& e) { return e.first == key; });
    if (it != appIcons.end()) it->second = std::move(data);
    else appIcons.emplace_back(key, std::move(data));
}

bool isManagedProgram(const std::string& name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "itunes" || lower == "spotify";
}

} // namespace trevlin::widget
