#include "Faultline/FLUserDefaults.h"

#include <filesystem>

#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"

namespace faultline {
namespace {

constexpr mode_t kOwnerOnly = 0600;

constexpr const char* kLockName = "FLUserDefaults.lock";

void debugLog(const std::string& message) {
    pf::Log::write(pf::LogLevel::Debug, "[Faultline] FLUserDefaults: " + message);
}

// The kit's few keys are far below it: a larger file is damaged and is replaced at the next write.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

std::optional<pf::Dictionary> readDictionary(const std::string& path) {
    // Not blocking: a pipe in the file's place would hold every caller of the store.
    const auto bytes = pf::FileUtil::readRegularFile(path, kMaxFileBytes);
    const auto plist = bytes ? pf::Plist::propertyListWithData(*bytes) : std::nullopt;
    if (!plist || !plist->asDictionary()) return std::nullopt;
    return *plist->asDictionary();
}

} // namespace

FLUserDefaults& FLUserDefaults::standardUserDefaults() {
    // Never destroyed: its queues belong to the dispatch runtime, which ends before statics do.
    static FLUserDefaults* const shared = new FLUserDefaults(
        pf::Directories::applicationSupportDirectory() + "/" + kDirectoryName, pf::UserDefaults::standardUserDefaults());
    return *shared;
}

FLUserDefaults::FLUserDefaults(std::string directory, pf::UserDefaults standardDefaults)
    : directoryURL_(std::move(directory)),
      fileURL_(directoryURL_ + "/" + kFileName),
      standardDefaults_(std::move(standardDefaults)),
      accessQueue_(pf::DispatchQueue::create("com.faultline.FLUserDefaults.access")),
      ioQueue_(pf::DispatchQueue::create("com.faultline.FLUserDefaults.io")) {
    accessQueue_->async([this] {
        debugLog("Using FLUserDefaults path: " + fileURL_);
        if (auto loaded = loadDictionaryFromDisk()) {
            debugLog("Loaded succesfully");
            dataDictionary_ = std::move(*loaded);
        } else {
            debugLog("Creating empty FLUserDefaults");
        }
    });
}

FLUserDefaults::~FLUserDefaults() {
    accessQueue_->sync([] {});  // the load still under way uses this object
}

std::optional<pf::Dictionary> FLUserDefaults::loadDictionaryFromDisk() {
    std::optional<pf::Dictionary> result;
    ioQueue_->sync([&] {
        // Held by every copy of the app while it reads, merges and writes the file. Without the
        // folder there is nothing to share, and nothing is locked.
        const pf::FileLock lock(directoryURL_ + "/" + kLockName);
        // Left by a write the process's end cut short: every write of the file, in any copy of
        // the app, runs under the lock.
        for (const auto& path : pf::AtomicFileWriter::temporaryFilesOf(fileURL_)) pf::FileUtil::removeItem(path);
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(fileURL_, ec);
        if (std::filesystem::is_directory(status)) {
            debugLog("found directory where file expected. Removing conflicting directory");
            std::filesystem::remove_all(fileURL_, ec);
            if (ec) debugLog("error removing conflicting directory: {error = " + ec.message() + "}");
            return;
        }
        if (!std::filesystem::exists(status)) {
            debugLog("stored file not found");
            return;
        }
        result = readDictionary(fileURL_);
        if (!result) debugLog("failed to read existing file");
    });
    return result;
}

pf::Value FLUserDefaults::objectForKey(const std::string& key) const {
    pf::Value value;
    accessQueue_->sync([&] {
        const auto it = dataDictionary_.find(key);
        if (it != dataDictionary_.end()) value = it->second;
    });
    return value;
}

std::optional<std::string> FLUserDefaults::stringForKey(const std::string& key) const {
    const pf::Value value = objectForKey(key);
    if (const auto* text = value.asString()) return *text;
    return std::nullopt;
}

bool FLUserDefaults::boolForKey(const std::string& key) const { return objectForKey(key).boolValue(false); }

void FLUserDefaults::setObject(const pf::Value& value, const std::string& key) {
    accessQueue_->sync([&] {
        if (value.isNil()) {
            dataDictionary_.erase(key);
        } else {
            dataDictionary_[key] = value;
        }
        changes_[key] = value;
    });
}

void FLUserDefaults::removeObjectForKey(const std::string& key) { setObject(pf::Value(), key); }

void FLUserDefaults::removeAllObjects() {
    accessQueue_->sync([&] {
        dataDictionary_.clear();
        changes_.clear();
        ++removals_;
    });
}

pf::Dictionary FLUserDefaults::dictionaryRepresentation() const {
    pf::Dictionary copy;
    accessQueue_->sync([&] { copy = dataDictionary_; });
    return copy;
}

bool FLUserDefaults::synchronize() {
    pf::Dictionary changes;
    std::uint64_t removals = 0;
    bool cleared = false;
    std::vector<std::string> migrated;
    accessQueue_->sync([&] {
        changes = changes_;
        removals = removals_;
        cleared = removals_ != removalsWritten_;
        migrated = migrating_;
    });
    bool written = false;
    // Changes the property-list writer cannot take (a date a wrong clock gave, text that is not
    // UTF-8): each is dropped and its key keeps what the file holds, so that one such value does
    // not hold back every later save. Key and the file's value (nil: none).
    pf::Dictionary refused;
    ioQueue_->sync([&] {
        std::error_code ec;
        std::filesystem::create_directories(directoryURL_, ec);
        if (ec) debugLog("failed to create directory with error:" + ec.message());
        const pf::FileLock lock(directoryURL_ + "/" + kLockName);
        // Another copy of the app may have written keys of its own since this store loaded.
        pf::Dictionary merged = cleared ? pf::Dictionary{} : readDictionary(fileURL_).value_or(pf::Dictionary{});
        for (const auto& [key, value] : changes) {
            if (value.isNil()) {
                merged.erase(key);
                continue;
            }
            pf::Error error;
            if (!pf::Plist::isPropertyList(pf::Value(pf::Dictionary{{key, value}}), &error)) {
                const auto stored = merged.find(key);
                refused[key] = stored == merged.end() ? pf::Value() : stored->second;
                debugLog("value for key '" + key + "' not saved, the key keeps its stored value: " +
                         error.localizedDescription());
                continue;
            }
            merged[key] = value;
        }
        const auto data = pf::Plist::dataWithPropertyList(merged, pf::Plist::Format::Binary);
        written = data && pf::FileUtil::writeAtomically(fileURL_, *data, kOwnerOnly);
        if (!written) debugLog("Unable to open FLUserDefaults file for writing at path " + fileURL_);
    });
    if (!written) return false;
    // What changed again meanwhile waits for the next write.
    accessQueue_->sync([&] {
        for (const auto& [key, value] : changes) {
            const auto now = changes_.find(key);
            if (now == changes_.end() || now->second != value) continue;
            changes_.erase(now);
            // Read back as the file holds it, not as a value no later run will see.
            if (const auto dropped = refused.find(key); dropped != refused.end()) {
                if (dropped->second.isNil()) {
                    dataDictionary_.erase(key);
                } else {
                    dataDictionary_[key] = dropped->second;
                }
            }
        }
        removalsWritten_ = removals;
        if (!migrated.empty() && migrating_ == migrated) migrating_.clear();
    });
    if (!migrated.empty()) finishMigration(migrated, refused);
    return refused.empty();
}

void FLUserDefaults::finishMigration(const std::vector<std::string>& keys, const pf::Dictionary& refused) {
    // Left behind, a key would be copied again at every launch over what this store saved since.
    for (const auto& key : keys) {
        if (refused.count(key)) {
            debugLog("key '" + key + "' left in NSUserDefaults: its value could not be saved");
            continue;
        }
        standardDefaults_.removeObjectForKey(key);
    }
    standardDefaults_.synchronize();
}

void FLUserDefaults::migrateFromNSUserDefaults(const std::vector<std::string>& keys) {
    bool copied = false;
    for (const auto& key : keys) {
        const pf::Value value = standardDefaults_.objectForKey(key);
        if (value.isNil()) continue;
        debugLog("Copied key '" + key + "' from NSUserDefaults");
        setObject(value, key);
        copied = true;
    }
    if (!copied) return;
    pf::Log::write(pf::LogLevel::Debug, "[Faultline] Found existing Faultline data in NSUserDefaults. Migrating to FLUserDefaults");
    // Until this store is on disk the standard defaults hold the only copy: they keep the keys
    // until a write, this one or a later one, has taken the copies.
    accessQueue_->sync([&] { migrating_ = keys; });
    synchronize();
}

} // namespace faultline
