#include "Faultline/FLUserDefaults.h"

#include <algorithm>
#include <filesystem>
#include <utility>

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

bool ownerOnly(const std::string& path) {
    std::error_code ec;
    const auto permissions = std::filesystem::status(path, ec).permissions();
    return !ec && (permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all)) ==
                      std::filesystem::perms::none;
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
    // The load and the writes still under way use this object; a write ends on the access queue.
    accessQueue_->sync([] {});
    ioQueue_->sync([] {});
    accessQueue_->sync([] {});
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

void FLUserDefaults::writeFile(Write& write) {
    // Two threads may reach this queue in the other order than they took their changes. A later
    // snapshot holds every change of an earlier one, or a newer value: the earlier one, written
    // last, would leave the file behind memory.
    if (write.generation < generationWritten_) {
        write.written = true;
        write.superseded = true;
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(directoryURL_, ec);
    if (ec) debugLog("failed to create directory with error:" + ec.message());
    const pf::FileLock lock(directoryURL_ + "/" + kLockName);
    // Another copy of the app may have written keys of its own since this store loaded.
    const auto onDisk = readDictionary(fileURL_);
    pf::Dictionary merged = write.cleared ? pf::Dictionary{} : onDisk.value_or(pf::Dictionary{});
    // Changes the property-list writer cannot take (a date a wrong clock gave, text that is not
    // UTF-8): each is dropped and its key keeps what the file holds, so that one such value does
    // not hold back every later save.
    for (const auto& [key, value] : write.changes) {
        if (value.isNil()) {
            merged.erase(key);
            continue;
        }
        pf::Error error;
        if (!pf::Plist::isPropertyList(pf::Value(pf::Dictionary{{key, value}}), &error)) {
            const auto stored = merged.find(key);
            write.refused[key] = stored == merged.end() ? pf::Value() : stored->second;
            debugLog("value for key '" + key + "' not saved, the key keeps its stored value: " +
                     error.localizedDescription());
            continue;
        }
        merged[key] = value;
    }
    // Every settings load writes the store: a file that already holds it is left alone, unless
    // others may read it (it holds the install UUID).
    if (onDisk && merged == *onDisk && ownerOnly(fileURL_)) {
        write.written = true;
    } else {
        const auto data = pf::Plist::dataWithPropertyList(merged, pf::Plist::Format::Binary);
        write.written = data && pf::FileUtil::writeAtomically(fileURL_, *data, kOwnerOnly);
    }
    if (write.written) {
        generationWritten_ = write.generation;
    } else {
        debugLog("Unable to open FLUserDefaults file for writing at path " + fileURL_);
    }
}

void FLUserDefaults::settle(const Write& write) {
    // What changed again meanwhile waits for the next write.
    for (const auto& [key, value] : write.changes) {
        const auto now = changes_.find(key);
        if (now == changes_.end() || now->second != value) continue;
        changes_.erase(now);
        // Read back as the file holds it, not as a value no later run will see.
        if (const auto dropped = write.refused.find(key); dropped != write.refused.end()) {
            if (dropped->second.isNil()) {
                dataDictionary_.erase(key);
            } else {
                dataDictionary_[key] = dropped->second;
            }
        }
    }
    // Settles of two writes may come in either order.
    removalsWritten_ = std::max(removalsWritten_, write.removals);
    if (!write.migrated.empty() && migrating_ == write.migrated) migrating_.clear();
}

FLUserDefaults::Write FLUserDefaults::takeChanges() {
    Write write;
    accessQueue_->sync([&] {
        write.changes = changes_;
        write.removals = removals_;
        write.cleared = removals_ != removalsWritten_;
        write.migrated = migrating_;
        write.generation = ++generationsTaken_;
    });
    if (changesTakenHook_) changesTakenHook_();
    return write;
}

bool FLUserDefaults::synchronize() {
    Write write = takeChanges();
    // On the calling thread: a write queued for a pool worker would be dropped at exit.
    ioQueue_->sync([&] { writeFile(write); });
    if (!write.written) return false;
    if (write.superseded) return true;
    accessQueue_->sync([&] { settle(write); });
    if (!write.migrated.empty()) finishMigration(write.migrated, write.refused);
    return write.refused.empty();
}

// One background write, made once: on the I/O queue, or, when the dispatch pools stop at exit
// and drop it unrun, by the thread that drops it through the queue, as the caller was promised
// the file.
struct FLUserDefaults::BackgroundWrite {
    BackgroundWrite(FLUserDefaults& owner, Write taken) : store(owner), write(std::move(taken)) {}

    FLUserDefaults& store;
    Write write;
    std::promise<bool> done;
    bool ran = false;

    void run() {  // on ioQueue_
        ran = true;
        store.writeFile(write);
        done.set_value(store.finishBackgroundWrite(write));
    }

    ~BackgroundWrite() {
        if (ran) return;
        bool result = false;
        try {
            store.ioQueue_->sync([&] { store.writeFile(write); });
            result = store.finishBackgroundWrite(write);
        } catch (...) {
            // Dropped by work that holds the I/O queue: the write fails, as it reports.
            debugLog("background write dropped before it reached the file");
        }
        done.set_value(result);
    }
};

bool FLUserDefaults::finishBackgroundWrite(const Write& write) {
    if (!write.written) return false;
    if (write.superseded) return true;
    // The I/O queue never waits for the access queue; a caller's next access runs after it.
    accessQueue_->async([this, write] { settle(write); });
    if (!write.migrated.empty()) finishMigration(write.migrated, write.refused);
    return write.refused.empty();
}

std::shared_future<bool> FLUserDefaults::synchronizeInBackground() {
    auto pending = std::make_shared<BackgroundWrite>(*this, takeChanges());
    std::shared_future<bool> result = pending->done.get_future().share();
    ioQueue_->async([pending] { pending->run(); });
    return result;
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
