#include "Classes/connection/AppListEntry.h"

namespace trevlin {

std::optional<std::string> AppListEntry::objectForKey(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end() || !it->second.asString()) return std::nullopt;
    return *it->second.asString();
}

} // namespace trevlin
