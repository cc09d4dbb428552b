/*
 * Holds the settings record and the two on-disk maps behind the object's mutex, while a separate
 * global mutex guards the pointer to the current object. Setting the application key empties both
 * maps and loads the files named after that key. Later changes to the maps stay in memory until
 * savePersistentGlobalsToDisk. Map files are read and written with the object's mutex free, and
 * the unread flags and removal notes decide what a late read may still add.
 */
#include "analytics/TallyGlobalVariableStorage.h"

#include <algorithm>
#include <utility>
#include <array>
#include <tuple>
#include <vector>

#include "analytics/TallyAgent.h"
#include "analytics/TallyArchive.h"
#include "analytics/TallyUtil.h"
#include "platform/device/Bundle.h"
#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Text.h"

namespace tally {

namespace {
// Never destroyed: the session queue may still read the settings while the process exits.
std::mutex& sharedMutex = *new std::mutex;
std::shared_ptr<TallyGlobalVariableStorage>& shared = *new std::shared_ptr<TallyGlobalVariableStorage>;

// Any fixed text; it only keeps the stored digests from being plain MD5s of the values.
constexpr const char* kDigestSalt = "trevlin.tally.properties";

// The map holds digests of these names, not the names. Renaming one, or changing the salt, makes
// its stored entry unreachable, and the property counts as new at its next check.
constexpr std::array<const char*, 7> kTrackedProperties = {
    "device.locale", "default.timezone", "device.os.version", "device.model.1", "boot.time", "scr.height",
    "scr.width"};

std::string saltedDigest(const std::string& text) { return TallyUtil::md5String(text + kDigestSalt); }

// Sets key to value within the map's bounds; false when it would pass them.
bool admitCookie(TallyGlobalVariableStorage::CookieMap& cookies, std::size_t& bytes, const pf::Data& key,
                 const pf::Data& value) {
    const auto found = cookies.find(key);
    // What the key holds now is taken off before the new size is added, so a replacement costs
    // just the difference. At 65000 bytes, a 10-byte key going from a 500-byte to a 900-byte value
    // gives 65400 and fits in 65536, while a new pair of 910 bytes gives 65910 and is refused. The
    // running count must match the map, or the unsigned subtraction could wrap.
    const std::size_t held = found != cookies.end() ? key.size() + found->second.size() : 0;
    // A full map still takes new values for the keys it holds.
    if (found == cookies.end() && cookies.size() >= TallyGlobalVariableStorage::kMaxCookies) return false;
    if (bytes - held + key.size() + value.size() > TallyGlobalVariableStorage::kMaxCookieBytes) return false;
    bytes = bytes - held + key.size() + value.size();
    cookies[key] = value;
    return true;
}

// Stored as an array of pairs because the archive dictionary's keys are text, while cookie keys
// are raw bytes.
pf::Value archivedCookies(const TallyGlobalVariableStorage::CookieMap& cookies) {
    pf::Array pairs;
    for (const auto& [key, value] : cookies) pairs.push_back(pf::Array{key, value});
    return pairs;
}
} // namespace

std::shared_ptr<TallyGlobalVariableStorage> TallyGlobalVariableStorage::sharedInstance() {
    std::lock_guard lock(sharedMutex);
    if (!shared) shared = std::make_shared<TallyGlobalVariableStorage>();
    return shared;
}

void TallyGlobalVariableStorage::cleanup() {
    // Declared ahead of the lock so that it is destroyed after the lock is released. If this was
    // the last reference, the old object's destruction runs with the mutex free and cannot
    // deadlock on it.
    std::shared_ptr<TallyGlobalVariableStorage> old;
    std::lock_guard lock(sharedMutex);
    old.swap(shared);
}

TallyGlobalVariableStorage::TallyGlobalVariableStorage() {
    fields_.appVersion = pf::Bundle::mainBundle()->build();
}

TallyGlobalVariableStorage::Fields TallyGlobalVariableStorage::snapshot() const {
    std::lock_guard lock(mutex_);
    // The copy is of one moment. A decision that reads a field and then changes it belongs inside
    // a single update(), or another thread may slip in between.
    return fields_;
}

void TallyGlobalVariableStorage::update(const std::function<void(Fields&)>& change) {
    std::lock_guard lock(mutex_);
    // The callback runs with the mutex held, and the mutex is not recursive: calling snapshot(),
    // apiKey() or another locking member from it would deadlock.
    change(fields_);
}

bool TallyGlobalVariableStorage::markStartSessionCalled() {
    std::lock_guard lock(mutex_);
    // Test and set share one lock, so of two racing calls just one gets true.
    return !std::exchange(fields_.startSessionCalled, true);
}

bool TallyGlobalVariableStorage::crashReportingEnabled() const { return snapshot().crashReportingEnabled; }

void TallyGlobalVariableStorage::setCrashReportingEnabled(bool enabled) {
    update([enabled](Fields& f) { f.crashReportingEnabled = enabled; });
}

void TallyGlobalVariableStorage::setApiKey(const std::string& key) {
    std::string trimmed = key;
    // Inner spaces go too: "AB 12 " becomes "AB12". Tabs and line ends stay.
    std::erase(trimmed, ' ');
    update([&](Fields& f) { f.apiKey = std::move(trimmed); });
    TallyUtil::logf(2, "Tally: Trim white space and use apiKey");
    // Has to follow the update, since the maps' paths are built from the key just stored.
    initPersistentMaps();
}

std::string TallyGlobalVariableStorage::apiKey() const { return snapshot().apiKey; }

std::string TallyGlobalVariableStorage::mapFilePath(const std::string& name) const {
    // The key enters the name as a hash, as the path is logged. Another agent version starts with
    // files of its own. apiKey() takes the mutex, so no caller may hold it here.
    return pf::formatC("%s/.%s%d_%s.archive", TallyUtil::filePathDirectory().c_str(), name.c_str(),
                       TallyUtil::stringHash(apiKey()), TallyAgent::kVersionText);
}

std::string TallyGlobalVariableStorage::getPersistentFilePath(const std::string& name) {
    const std::string path = mapFilePath(name);
    // A first run thus reads an empty map instead of meeting a missing file. The cookies' file
    // starts as a dictionary as well; the reader finds no array in it and takes it as no cookies.
    if (!pf::FileUtil::fileExists(path)) TallyArchive::archiveToFile(pf::Dictionary{}, path);
    TallyUtil::logf(2, "%s: %s", "-[TallyGlobalVariableStorage getPersistentFilePath:]", path.c_str());
    return path;
}

std::string TallyGlobalVariableStorage::persistentGlobalsFilePath() { return getPersistentFilePath(kPropertiesMapName); }
std::string TallyGlobalVariableStorage::persistentCookiesFilePath() { return getPersistentFilePath(kCookiesMapName); }

void TallyGlobalVariableStorage::removeInterruptedMapWrites() const {
    for (const char* name : {kPropertiesMapName, kCookiesMapName}) {
        // Uses mapFilePath because getPersistentFilePath would itself write an absent file.
        for (const auto& path : pf::AtomicFileWriter::temporaryFilesOf(mapFilePath(name))) pf::FileUtil::removeItem(path);
    }
}

void TallyGlobalVariableStorage::readPersistentMaps(bool globals, bool cookies) {
    // Both files are read into locals before the lock is taken: the path functions lock the mutex
    // themselves, and other threads need not wait for the disk.
    std::map<std::string, std::string> readGlobals;
    bool globalsUnread = false;
    if (globals) {
        if (const auto root = TallyArchive::safeUnarchiveObjectWithFile(persistentGlobalsFilePath(), &globalsUnread)) {
            if (const auto* map = root->asDictionary()) {
                for (const auto& [key, value] : *map) {
                    if (const auto* text = value.asString()) readGlobals[key] = *text;
                }
            }
        }
    }
    std::vector<std::pair<pf::Data, pf::Data>> readCookies;
    bool cookiesUnread = false;
    if (cookies) {
        if (const auto root = TallyArchive::safeUnarchiveObjectWithFile(persistentCookiesFilePath(), &cookiesUnread)) {
            if (const auto* pairs = root->asArray()) {
                for (const auto& pair : *pairs) {
                    const auto* key = pair.at(0).asData();
                    const auto* value = pair.at(1).asData();
                    if (key && value) readCookies.emplace_back(*key, *value);
                }
            }
        }
    }
    std::lock_guard lock(mutex_);
    // What was set meanwhile is newer than what the file held.
    if (globals && !globalsUnread) {
        // insert leaves a key that is already present untouched, which is how the newer value
        // wins.
        persistentGlobalsMap_.insert(readGlobals.begin(), readGlobals.end());
        globalsUnread_ = false;
    }
    if (cookies && !cookiesUnread) {
        // A map stored before the bounds held may pass them: what does not fit is dropped. A key
        // removed while the file was unread is newer than the file.
        for (const auto& [key, value] : readCookies) {
            // Keys already held are skipped here because admitCookie would replace their values.
            if (persistentCookiesMap_.count(key) || cookiesCleared_ || removedCookieKeys_.count(key)) continue;
            admitCookie(persistentCookiesMap_, persistentCookieBytes_, key, value);
        }
        // Lowered even when some pairs did not fit, so the next save writes the reduced map over
        // the file.
        cookiesUnread_ = false;
    }
}

void TallyGlobalVariableStorage::initPersistentMaps() {
    {
        // The block ends the lock before the read, which takes the same mutex.
        std::lock_guard lock(mutex_);
        persistentGlobalsMap_.clear();
        persistentCookiesMap_.clear();
        persistentCookieBytes_ = 0;
        // The notes are of the map held before.
        cookiesCleared_ = false;
        removedCookieKeys_.clear();
        removedCookieBytes_ = 0;
        // Until read, a map's file is not written over: it would lose what the file holds.
        globalsUnread_ = cookiesUnread_ = true;
    }
    readPersistentMaps(true, true);
}

void TallyGlobalVariableStorage::savePersistentGlobalsToDisk() {
    bool globalsUnread = false, cookiesUnread = false;
    {
        std::lock_guard lock(mutex_);
        globalsUnread = globalsUnread_;
        cookiesUnread = cookiesUnread_;
    }
    // Asks just for the maps still marked unread; a map already loaded is not read again.
    if (globalsUnread || cookiesUnread) readPersistentMaps(globalsUnread, cookiesUnread);
    pf::Dictionary globals;
    pf::Value cookies;
    {
        std::lock_guard lock(mutex_);
        // Fetched again together with the maps: the retry may have lowered a flag, and so may a
        // clearCookies() on another thread. A change made after this block waits for the next
        // save.
        globalsUnread = globalsUnread_;
        cookiesUnread = cookiesUnread_;
        for (const auto& [key, value] : persistentGlobalsMap_) globals[key] = value;
        cookies = archivedCookies(persistentCookiesMap_);
    }
    // Building the paths locks the mutex, so this stays below the locked block. Each file is
    // judged by itself: one map that is unread or fails to save does not hold back the other.
    const std::tuple<bool, std::string, pf::Value> files[] = {{globalsUnread, persistentGlobalsFilePath(), globals},
                                                              {cookiesUnread, persistentCookiesFilePath(), cookies}};
    for (const auto& [unread, path, map] : files) {
        if (unread) {
            TallyUtil::logf(1, "%s: map kept on disk, it could not be read [%s]", "-[TallyGlobalVariableStorage writeDictionary:toFile:]",
                            path.c_str());
        } else if (!TallyArchive::archiveToFile(map, path)) {
            TallyUtil::logf(2, "%s: map not saved to disk at path[%s]", "-[TallyGlobalVariableStorage writeDictionary:toFile:]",
                            path.c_str());
        }
    }
}

std::uint8_t TallyGlobalVariableStorage::updateIfTrackedAndChangedPropertyValue(const std::string& value,
                                                                                const std::string& key) {
    if (std::find_if(kTrackedProperties.begin(), kTrackedProperties.end(),
                     [&](const char* tracked) { return key == tracked; }) == kTrackedProperties.end()) {
        return 0;
    }
    const std::string keyDigest = saltedDigest(key);
    const std::string valueDigest = saltedDigest(value);
    std::lock_guard lock(mutex_);
    // A digest not yet held gets an empty entry here, which differs from the value's digest. So a
    // first sighting answers 1, the same value again 2 and another value 1. The new digest reaches
    // the disk with the next save.
    auto& stored = persistentGlobalsMap_[keyDigest];
    if (stored == valueDigest) return 2;
    stored = valueDigest;
    return 1;
}

TallyGlobalVariableStorage::CookieMap TallyGlobalVariableStorage::persistentCookiesMap() const {
    std::lock_guard lock(mutex_);
    return persistentCookiesMap_;
}

bool TallyGlobalVariableStorage::updateIfChangedCookieValue(const pf::Data& value, const pf::Data& key) {
    std::lock_guard lock(mutex_);
    const auto found = persistentCookiesMap_.find(key);
    if (value.empty()) {
        if (found != persistentCookiesMap_.end()) {
            // Must come before the erase, which destroys the value whose size is taken off.
            persistentCookieBytes_ -= key.size() + found->second.size();
            persistentCookiesMap_.erase(found);
        }
        // Noted even when the map lacks the key, since the file may still be unread and hold it.
        noteRemovedCookie(key);
        return true;
    }
    if (found != persistentCookiesMap_.end() && found->second == value) return false;
    // The removal notes are not consulted, so a removed key can be set anew here. Its note stays
    // and goes on barring the other two ways in, addCookieIfAbsent and a late file read.
    return admitCookie(persistentCookiesMap_, persistentCookieBytes_, key, value);
}

void TallyGlobalVariableStorage::noteRemovedCookie(const pf::Data& key) {
    if (cookiesCleared_ || removedCookieKeys_.count(key)) return;
    // A server removing ever new keys would otherwise grow the notes without end.
    if (removedCookieKeys_.size() >= kMaxCookies || removedCookieBytes_ + key.size() > kMaxCookieBytes) {
        // One flag now stands for all the notes. After 1000 noted keys the next new one raises it,
        // and from then on no absent key comes in through addCookieIfAbsent or a late read.
        // Cookies in the map stay, and updateIfChangedCookieValue can still add more.
        cookiesCleared_ = true;
        removedCookieKeys_.clear();
        removedCookieBytes_ = 0;
        return;
    }
    removedCookieKeys_.insert(key);
    removedCookieBytes_ += key.size();
}

bool TallyGlobalVariableStorage::addCookieIfAbsent(const pf::Data& value, const pf::Data& key) {
    std::lock_guard lock(mutex_);
    // An empty value is refused because updateIfChangedCookieValue takes it to mean removal.
    if (value.empty() || cookiesCleared_ || removedCookieKeys_.count(key) || persistentCookiesMap_.count(key)) {
        return false;
    }
    return admitCookie(persistentCookiesMap_, persistentCookieBytes_, key, value);
}

void TallyGlobalVariableStorage::clearCookies() {
    std::lock_guard lock(mutex_);
    persistentCookiesMap_.clear();
    persistentCookieBytes_ = 0;
    // Covers every key at once, so the single notes can go. It stays raised until a key is set
    // again through setApiKey.
    cookiesCleared_ = true;
    removedCookieKeys_.clear();
    removedCookieBytes_ = 0;
    // Whatever the file held is gone now.
    cookiesUnread_ = false;
}

void TallyGlobalVariableStorage::recordOrigin(const std::string& name, const std::string& version,
                                              const std::map<std::string, std::string>& parameters) {
    TallyUtil::logf(2, "TallyGlobalVariableStorage: Attempting to record orgin new set with name: %s", name.c_str());
    // The version is stored as one more parameter, which leaves nine for the caller: 9 + 1 passes,
    // 10 + 1 is turned away.
    if (parameters.size() + 1 > kMaxOriginParameters) {
        TallyUtil::logf(2, "TallyGlobalVariableStorage: Attempting to record more than 10 parameters for orgin set with name: %s",
                        name.c_str());
        return;
    }
    if (name.empty()) {
        TallyUtil::logf(1, "TallyGlobalVariableStorage: Not logging Event eventName[%s] due to invalid eventName",
                        name.c_str());
        return;
    }
    auto entry = parameters;
    // Replaces an entry the caller may have passed under the same key.
    entry[kOriginVersionKey] = version;
    update([&](Fields& f) {
        // Dropping the old entry first keeps each name once and moves it to the end: recording A,
        // B and A again leaves B, A.
        std::erase_if(f.originSets, [&](const auto& origin) { return origin.first == name; });
        f.originSets.emplace_back(name, std::move(entry));
    });
}

} // namespace tally
