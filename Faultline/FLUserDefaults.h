#pragma once
// The kit's own key-value store, apart from the application's standard user defaults: one
// dictionary in memory, written as a property list to
// <application support>/com.faultline/FLUserDefaults.plist when synchronize() is called.
// The file holds the install UUID: it is written readable by the owner only. Any thread:
// the dictionary is guarded by a serial access queue, file work runs on a serial I/O queue
// that never waits for the access queue. Two copies of the app may share the file: each
// write takes a lock (FLUserDefaults.lock beside it), reads the file again and lays over it
// only the keys this store set or removed since its last write.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Value.h"

namespace faultline {

class FLUserDefaults final {
public:
    static constexpr const char* kDirectoryName = "com.faultline";
    static constexpr const char* kFileName = "FLUserDefaults.plist";

    // The process's store, created on first use under the home's application support.
    static FLUserDefaults& standardUserDefaults();
    // A store whose file lives in `directory`, migrating from `standardDefaults`.
    FLUserDefaults(std::string directory, pf::UserDefaults standardDefaults);
    ~FLUserDefaults();
    FLUserDefaults(const FLUserDefaults&) = delete;
    FLUserDefaults& operator=(const FLUserDefaults&) = delete;

    pf::Value objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    // A number is YES when non-zero, text as pf::textBoolValue reads it ("YES", "true", "1"),
    // as the platform's store does: a key migrated from the standard defaults may hold text.
    bool boolForKey(const std::string& key) const;
    // A nil value removes the key.
    void setObject(const pf::Value& value, const std::string& key);
    void setString(const std::string& value, const std::string& key) { setObject(value, key); }
    void setBool(bool value, const std::string& key) { setObject(value, key); }
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();
    pf::Dictionary dictionaryRepresentation() const;

    // Writes the dictionary; blocks until written. False when it was not (logged); the values stay.
    // A readable file that already holds every change is left as it is. A write that another
    // thread's later one overtook writes nothing: the later one holds its changes.
    // A changed value the property-list writer refuses is dropped instead, logged once by key:
    // the key keeps its stored value, the other changes are written, and the result is false.
    bool synchronize();
    // The same write, started on the I/O queue behind any under way; answers at once. Later
    // writes follow it. The future holds what synchronize() would have answered once the file
    // is in place. A write the dispatch pools drop unrun as they stop at exit is made on the
    // thread that drops it.
    std::shared_future<bool> synchronizeInBackground();
    // Moves `keys` out of the standard user defaults once this store has written them, by this
    // call or by the first later synchronize() that writes. A key whose value was refused stays
    // there (logged by key); the store keeps what it holds for it.
    void migrateFromNSUserDefaults(const std::vector<std::string>& keys);

    const std::string& fileURL() const { return fileURL_; }

    // For tests, set before the store is shared: called on the writing thread once a write has
    // taken its changes, before it queues for the file.
    void setChangesTakenHook(std::function<void()> hook) { changesTakenHook_ = std::move(hook); }

private:
    // One write: what it takes from the dictionary, then what came of it.
    struct Write {
        pf::Dictionary changes;
        std::uint64_t removals = 0;
        bool cleared = false;
        std::vector<std::string> migrated;
        // Taken in order: a write taken after another holds all it took, or newer values.
        std::uint64_t generation = 0;
        bool written = false;
        // Not written: a later write is already in the file; it settles for both.
        bool superseded = false;
        // Refused changes: key and the file's value (nil: none).
        pf::Dictionary refused;
    };

    struct BackgroundWrite;

    std::optional<pf::Dictionary> loadDictionaryFromDisk();
    Write takeChanges();
    void writeFile(Write& write);  // on ioQueue_
    void settle(const Write& write);  // on accessQueue_
    // After writeFile(): what the write answers.
    bool finishBackgroundWrite(const Write& write);
    void finishMigration(const std::vector<std::string>& keys, const pf::Dictionary& refused);

    const std::string directoryURL_;
    const std::string fileURL_;
    pf::UserDefaults standardDefaults_;
    const std::shared_ptr<pf::DispatchQueue> accessQueue_;
    const std::shared_ptr<pf::DispatchQueue> ioQueue_;
    pf::Dictionary dataDictionary_;  // on accessQueue_ only
    // Not yet written, on accessQueue_ only: each key set (nil: removed) since the last write;
    // everything was removed before them when the removals outnumber those written.
    pf::Dictionary changes_;
    std::uint64_t removals_ = 0;
    std::uint64_t removalsWritten_ = 0;
    std::uint64_t generationsTaken_ = 0;  // on accessQueue_ only
    std::uint64_t generationWritten_ = 0;  // on ioQueue_ only: the last one in the file
    // On accessQueue_ only: keys copied from the standard user defaults, to be removed there
    // once a write has taken them.
    std::vector<std::string> migrating_;
    std::function<void()> changesTakenHook_;
};

} // namespace faultline
