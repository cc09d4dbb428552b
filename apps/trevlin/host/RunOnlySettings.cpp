#include "apps/trevlin/host/RunOnlySettings.h"

#include "platform/storage/UserDefaults.h"

namespace trevlin::host {

void RunOnlySettings::set(const std::string& key, const pf::Value& value) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    held_.push_back({key, defaults.objectForKey(key), value});
    // Not synchronized here: the app reads the store, not the file, and its start writes
    // its settings once the first connection has settled, these with them.
    defaults.setObject(value, key);
}

RunOnlySettings::~RunOnlySettings() {
    if (held_.empty()) return;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    for (const auto& held : held_) {
        if (!(defaults.objectForKey(held.key) == held.set)) continue;
        if (held.before.isNil()) {
            defaults.removeObjectForKey(held.key);
        } else {
            defaults.setObject(held.before, held.key);
        }
    }
    defaults.synchronize();
}

} // namespace trevlin::host
