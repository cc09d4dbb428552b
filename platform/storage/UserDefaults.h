#pragma once
// Settings stores: the standard store of the app and named suites, such as the app-group suite
// that the app and the widget share. Each store is a binary property-list file under the home
// (see Directories):
//   standard store   Library/Preferences/<bundle identifier>.plist
//   "group.*" suite  <app-group container>/Library/Preferences/<suite>.plist
//   other suite      Library/Preferences/<suite>.plist
//
// A UserDefaults is a cheap handle; all handles of one file in a process share one store, so
// a change through one is seen at once through the others. Changes stay in memory until
// synchronize(), which merges them into the file under an advisory lock (a "<file>.lock"
// beside it) and replaces the file atomically, so a reader in another process always finds a
// complete plist. synchronize() also takes up what other processes wrote since: per key, this
// process's unsynchronized changes win and every other key takes the file's value.
// Registered defaults are this process's own, never written, and answer only for keys that are
// absent from the store. Thread-safe.
//
// Reads follow the platform's coercions: numbers read as text, numeric and YES/NO text read as
// numbers and booleans, an absent key reads as nil, 0 or NO.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace pf {

class UserDefaults final {
public:
    static constexpr const char* kDefaultBundleIdentifier = "com.halvenworks.trevlin";
    static constexpr const char* kAppGroupSuiteName = "group.com.halvenworks.shareddefaults";

    // The bundle identifier names the standard store's file; the widget process sets its own.
    static void setBundleIdentifier(const std::string& identifier);
    static std::string bundleIdentifier();

    // The standard store for the current home and bundle identifier.
    static UserDefaults standardUserDefaults();
    // A named suite; the bundle identifier itself names the standard store. Throws
    // pf::Exception (invalid argument) for a name that is not a single safe file name.
    explicit UserDefaults(const std::string& suiteName);

    void registerDefaults(const Dictionary& defaults);

    Value objectForKey(const std::string& key) const;
    // Text as stored; a number as its decimal text (a boolean as "1" or "0"); else nothing.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // A number is YES when non-zero; text as textBoolValue reads it ("YES", "true", "y", "1" are
    // YES; "NO", "false", "0.5" NO); anything else NO.
    bool boolForKey(const std::string& key) const;
    // A real truncated toward zero (clamped to the 64-bit range); text by its leading number;
    // anything else 0.
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    std::optional<Array> arrayForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;

    // A nil value removes the key. Throws pf::Exception (invalid argument) for a value with no
    // property-list form (nil inside a collection, a string with NUL, a date out of range).
    void setObject(const Value& value, const std::string& key);
    void setBool(bool value, const std::string& key);
    void setInteger(std::int64_t value, const std::string& key);
    void setDouble(double value, const std::string& key);
    void setFloat(float value, const std::string& key);
    void removeObjectForKey(const std::string& key);

    // Registered defaults overlaid by the stored values and this process's changes.
    Dictionary dictionaryRepresentation() const;

    // Writes this process's changes and takes up other processes' ones. On failure the
    // changes stay pending for the next call, the failure is logged (never the values) and
    // reported through `error`. A changed value that would take the file past its 4 MiB cap
    // is dropped instead (the key keeps its stored value), logged by key and reported as
    // EFBIG with false, while the other changes are written.
    bool synchronize(Error* error = nullptr);

    // The file behind this store.
    const std::string& path() const;

    // While one is open anywhere in the process, synchronize() only notes the store (and
    // answers true); the last one to close writes each noted store once. Launch opens one so
    // that its many small settings changes cost one atomic replace per file, not one each.
    class SynchronizeBatch final {
    public:
        SynchronizeBatch();
        ~SynchronizeBatch();
        SynchronizeBatch(const SynchronizeBatch&) = delete;
        SynchronizeBatch& operator=(const SynchronizeBatch&) = delete;
    };

private:
    class Store;
    // The one store of a file in this process.
    static std::shared_ptr<Store> storeFor(const std::string& path);

    std::shared_ptr<Store> store_;
};

} // namespace pf
