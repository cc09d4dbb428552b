#include "apps/trevlin/host/RunOnlySettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"

namespace trevlin::host {

namespace {

// Per key, what a run set and what it found there, from before the store can be written
// until the run has put it back.
constexpr const char* kNotesFile = "trevlin-run-only-settings.plist";
constexpr const char* kSet = "set";
constexpr const char* kBefore = "before";

std::string notesPath() { return pf::Directories::preferencesLocation() + "/" + kNotesFile; }

// Not flushed: the notes are for a run that crashes or is killed, which the page cache
// outlives, and a start must not wait on the disk for them. Renamed into place, so a run
// killed while writing them leaves the notes before. XML: the binary writer clears a large
// table for every plist, however small (notes written as binary are still read).
void writeNotes(const pf::Dictionary& notes) {
    const auto bytes = pf::Plist::dataWithPropertyList(pf::Value(notes), pf::Plist::Format::XML);
    if (!bytes) return;
    pf::FileUtil::createDirectory(pf::Directories::preferencesLocation());
    const std::string path = notesPath();
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size());
    ::close(fd);
    if (!written || std::rename(part.c_str(), path.c_str()) != 0) ::unlink(part.c_str());
}

void putBack(pf::UserDefaults& defaults, const std::string& key, const pf::Value& before, const pf::Value& set) {
    if (!(defaults.objectForKey(key) == set)) return;
    if (before.isNil()) {
        defaults.removeObjectForKey(key);
    } else {
        defaults.setObject(before, key);
    }
}

// The notes go only once the store holds what was put back.
void forgetOnceStored(pf::UserDefaults& defaults) {
    if (defaults.synchronize()) ::unlink(notesPath().c_str());
}

} // namespace

RunOnlySettings::RunOnlySettings() {
    const auto bytes = pf::FileUtil::readFile(notesPath());
    if (!bytes) return;
    const auto notes = pf::Plist::propertyListWithData(*bytes);
    auto defaults = pf::UserDefaults::standardUserDefaults();
    if (const auto* left = notes ? notes->asDictionary() : nullptr) {
        for (const auto& [key, note] : *left) putBack(defaults, key, note[kBefore], note[kSet]);
    }
    forgetOnceStored(defaults);
}

void RunOnlySettings::set(const std::vector<Setting>& settings) {
    if (settings.empty()) return;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    for (const auto& setting : settings) held_.push_back({setting.key, defaults.objectForKey(setting.key), setting.value});
    pf::Dictionary notes;
    for (const auto& held : held_) {
        pf::Dictionary note{{kSet, held.set}};
        if (!held.before.isNil()) note[kBefore] = held.before;
        notes[held.key] = std::move(note);
    }
    // One file for them all, in place before any of them is.
    writeNotes(notes);
    // Not synchronized here: the app reads the store, not the file, and its start writes
    // its settings once the first connection has settled, these with them.
    for (const auto& setting : settings) defaults.setObject(setting.value, setting.key);
}

RunOnlySettings::~RunOnlySettings() {
    if (held_.empty()) return;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    for (const auto& held : held_) putBack(defaults, held.key, held.before, held.set);
    forgetOnceStored(defaults);
}

} // namespace trevlin::host
