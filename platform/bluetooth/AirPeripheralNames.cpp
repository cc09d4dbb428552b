/*
 * Keeps a bounded table of names heard by identifier, together with a list that orders the
 * identifiers by when each was last heard. The constructor fills both from a property list. After
 * that remember() filters, cleans and cuts what arrives, updates them under the store's mutex, and
 * then either writes the file at once or leaves one delayed write to do it. That write runs on a
 * global queue with only a weak reference, which is why the state sits in a shared Store.
 */
#include "platform/bluetooth/AirPeripheralNames.h"

#include <limits>
#include <list>
#include <map>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"
#include "platform/values/Text.h"
#include "platform/values/Uuid.h"

namespace pf {

namespace {

// Anything else is never looked up, and an advertiser picks its identifiers and names freely.
bool retrievable(const std::string& identifier) { return Uuid::parse(identifier).has_value(); }

// What the file can hold: one advertiser's NUL or broken byte would otherwise stop every
// later write, or cut the name short when it is read back.
std::string storable(const std::string& heard) {
    std::string text = decodeUtf8Lossy(heard);
    std::erase(text, '\0');
    return text;
}

// Far above what kMaxNames names take; a larger file (or a FIFO, never waited on) is not ours.
constexpr std::size_t kMaxFileSize = std::size_t{4} << 20;

}  // namespace

std::string AirPeripheralNames::deviceName(std::string name) {
    if (name.size() <= kMaxNameBytes) return name;
    // The name is longer than the limit here, so name[end] exists. Stepping back over continuation
    // bytes keeps a character whole: with a three-byte one at 247 to 249, end goes from 248 to 247
    // and the character is dropped entirely.
    std::size_t end = kMaxNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    return name;
}

struct AirPeripheralNames::Store {
    struct Entry {
        std::string name;
        std::list<std::string>::iterator heard;  // its place in `byAge`
    };

    explicit Store(std::string file) : path(std::move(file)) {}

    // Held under `mutex`.
    void hold(const std::string& identifier, std::string name) {
        if (entries.size() == kMaxNames) {
            // Erase by key first, since the key is read from the list node that pop_front
            // destroys.
            entries.erase(byAge.front());
            byAge.pop_front();
        }
        byAge.push_back(identifier);
        entries.emplace(identifier, Entry{std::move(name), std::prev(byAge.end())});
    }

    // Held under `mutex`.
    void write() {
        // Both fields are set before the outcome is known, so a failed write also waits out the
        // interval and is tried again only after another change.
        changed = false;
        lastWrite = Clock::uptime();
        Dictionary dictionary;
        for (const auto& [id, entry] : entries) dictionary[id] = entry.name;
        Error error;
        const auto data = Plist::dataWithPropertyList(Value(std::move(dictionary)), Plist::Format::Binary, &error);
        // A bare file name, or one directly under the root, has no directory to create.
        const auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) FileUtil::createDirectory(path.substr(0, slash));
        if (!data || !FileUtil::writeAtomically(path, *data, 0600, &error)) {
            pf::logf(LogLevel::Warning, "Cannot keep peripheral names in %s: %s", path.c_str(),
                     error.localizedDescription().c_str());
        }
    }

    const std::string path;
    std::mutex mutex;
    std::map<std::string, Entry> entries;
    std::list<std::string> byAge;  // identifiers, the one heard longest ago first
    bool changed = false;
    bool writeWaiting = false;
    // Minus infinity makes the first change due at once, whatever the uptime.
    TimeInterval lastWrite = -std::numeric_limits<TimeInterval>::infinity();
};

AirPeripheralNames::AirPeripheralNames(std::string path) : store_(std::make_shared<Store>(std::move(path))) {
    const auto& file = store_->path;
    if (file.empty() || !FileUtil::fileExists(file)) return;
    const auto data = FileUtil::readRegularFile(file, kMaxFileSize);
    const auto plist = data ? Plist::propertyListWithData(*data) : std::nullopt;
    const auto* dictionary = plist ? plist->asDictionary() : nullptr;
    if (!dictionary || dictionary->size() > kMaxNames) {
        pf::logf(LogLevel::Warning, "Ignoring the unreadable peripheral names in %s", file.c_str());
        return;
    }
    // The file records no ages, so loaded entries take the dictionary's iteration order until they
    // are heard again.
    for (const auto& [identifier, name] : *dictionary) {
        const auto* text = name.asString();
        if (text && retrievable(identifier)) store_->hold(identifier, deviceName(*text));
    }
}

AirPeripheralNames::~AirPeripheralNames() {
    // A delayed write that already holds the store waits here, then finds `changed` cleared and
    // does nothing.
    std::lock_guard lock(store_->mutex);
    if (store_->changed) store_->write();
}

void AirPeripheralNames::remember(const std::string& identifier, const std::string& heard) {
    if (!retrievable(identifier)) return;
    const std::string name = deviceName(storable(heard));
    // An empty result leaves a name heard earlier in place.
    if (name.empty()) return;
    Store& store = *store_;
    std::lock_guard lock(store.mutex);
    if (const auto it = store.entries.find(identifier); it != store.entries.end()) {
        // Moves the node without invalidating `heard`. A repeated name thus renews its age but
        // causes no write.
        store.byAge.splice(store.byAge.end(), store.byAge, it->second.heard);
        if (it->second.name == name) return;
        it->second.name = name;
    } else {
        store.hold(identifier, name);
    }
    if (store.path.empty()) return;
    store.changed = true;
    // The waiting write saves the table as it stands when it runs, so it covers this change too.
    if (store.writeWaiting) return;
    // With the last write at 10.0 s, a change at 10.3 s waits 0.7 s; one at 11.0 s or later is
    // written immediately.
    const TimeInterval wait = store.lastWrite + kWriteInterval - Clock::uptime();
    if (wait <= 0) return store.write();
    store.writeWaiting = true;
    DispatchQueue::getGlobalQueue()->after(wait, [weak = std::weak_ptr<Store>(store_)] {
        const auto waiting = weak.lock();
        if (!waiting) return;
        std::lock_guard lock(waiting->mutex);
        waiting->writeWaiting = false;
        if (waiting->changed) waiting->write();
    });
}

std::string AirPeripheralNames::name(const std::string& identifier) const {
    std::lock_guard lock(store_->mutex);
    const auto it = store_->entries.find(identifier);
    return it == store_->entries.end() ? std::string() : it->second.name;
}

} // namespace pf
