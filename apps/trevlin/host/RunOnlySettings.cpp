#include "apps/trevlin/host/RunOnlySettings.h"

#include "platform/storage/UserDefaults.h"

namespace trevlin::host {

namespace {

// Per key, what a run set and what it found there, from before the store can be written
// until the run has put it back.
constexpr const char* kNotesSuite = "trevlin-run-only-settings";
constexpr const char* kSet = "set";
constexpr const char* kBefore = "before";

void putBack(pf::UserDefaults& defaults, const std::string& key, const pf::Value& before, const pf::Value& set) {
    if (!(defaults.objectForKey(key) == set)) return;
    if (before.isNil()) {
        defaults.removeObjectForKey(key);
    } else {
        defaults.setObject(before, key);
    }
}

// The notes go only once the store holds what was put back.
void putBackAndForget(pf::UserDefaults& defaults, pf::UserDefaults& notes,
                      const std::vector<std::string>& keys) {
    if (!defaults.synchronize()) return;
    for (const auto& key : keys) notes.removeObjectForKey(key);
    notes.synchronize();
}

} // namespace

RunOnlySettings::RunOnlySettings() {
    pf::UserDefaults notes(kNotesSuite);
    const pf::Dictionary left = notes.dictionaryRepresentation();
    if (left.empty()) return;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    std::vector<std::string> keys;
    for (const auto& [key, note] : left) {
        putBack(defaults, key, note[kBefore], note[kSet]);
        keys.push_back(key);
    }
    putBackAndForget(defaults, notes, keys);
}

void RunOnlySettings::set(const std::string& key, const pf::Value& value) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    held_.push_back({key, defaults.objectForKey(key), value});
    pf::Dictionary note{{kSet, value}};
    if (!held_.back().before.isNil()) note[kBefore] = held_.back().before;
    pf::UserDefaults notes(kNotesSuite);
    notes.setObject(note, key);
    notes.synchronize();
    // Not synchronized here: the app reads the store, not the file, and its start writes
    // its settings once the first connection has settled, these with them.
    defaults.setObject(value, key);
}

RunOnlySettings::~RunOnlySettings() {
    if (held_.empty()) return;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    std::vector<std::string> keys;
    for (const auto& held : held_) {
        putBack(defaults, held.key, held.before, held.set);
        keys.push_back(held.key);
    }
    pf::UserDefaults notes(kNotesSuite);
    putBackAndForget(defaults, notes, keys);
}

} // namespace trevlin::host
