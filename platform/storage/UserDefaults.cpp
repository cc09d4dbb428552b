#include "platform/storage/UserDefaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/Directories.h"
#include "platform/values/Exception.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"
#include "platform/values/Text.h"

namespace pf {
namespace {

std::mutex gBundleMutex;
std::string gBundleIdentifier = UserDefaults::kDefaultBundleIdentifier; // guarded by gBundleMutex

// What tells one version of a file from the next: a replace brings a new inode, an in-place
// write a new size or time.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};

    static FileIdentity of(const std::string& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return {};
        return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    }
    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

std::string numberText(const Value& v) {
    if (auto b = v.asBool()) return *b ? "1" : "0";
    if (auto i = v.asInteger()) return std::to_string(*i);
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, *v.asReal());
    return std::string(buf, r.ptr);
}

std::int64_t clampToInteger(double d) {
    if (std::isnan(d)) return 0;
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (d < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::string_view leadingNumber(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

// The leading number of a text, as the platform's text-to-number reads it: 0 when none.
double textToDouble(std::string_view text) {
    text = leadingNumber(text);
    double d = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // Left at 0 past a double's range: too large reads as the infinity of its sign (too small
    // as 0), not as no number at all.
    if (r.ec == std::errc::result_out_of_range &&
        !parseDouble(std::string_view(text.data(), static_cast<std::size_t>(r.ptr - text.data()))))
        d = text.starts_with('-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return d;
}

std::int64_t textToInteger(std::string_view text) {
    text = leadingNumber(text);
    std::int64_t i = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), i);
    const bool moreNumber = r.ptr != text.data() + text.size() && (*r.ptr == '.' || *r.ptr == 'e' || *r.ptr == 'E');
    if (r.ec == std::errc() && !moreNumber) return i;
    return clampToInteger(textToDouble(text));
}

std::string storePath(const std::string& suiteName) {
    if (suiteName.starts_with("group."))
        return Directories::containerForSecurityApplicationGroupIdentifier(suiteName) + "/Library/Preferences/" +
               suiteName + ".plist";
    // Named, not made: the store makes its folder when it writes.
    return Directories::preferencesLocation() + "/" + suiteName + ".plist";
}

std::string parentOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Settings are small; a file far beyond this is not one of ours, and is never read whole.
constexpr std::size_t kMaxFileSize = 4 << 20;
// Beside the file, for an unreadable one.
constexpr const char* kUnreadableSuffix = ".unreadable";

} // namespace

class UserDefaults::Store final : public std::enable_shared_from_this<UserDefaults::Store> {
public:
    explicit Store(std::string path) : path_(std::move(path)), lockPath_(path_ + ".lock") {
        std::lock_guard lock(mutex_);
        removeAbandonedWrites();
        reload(LockHeld::No);
    }

    const std::string& path() const { return path_; }

    Value lookup(const std::string& key) {
        std::lock_guard lock(mutex_);
        loadIfNeeded();
        const auto change = changes_.find(key);
        if (change != changes_.end() && change->second) return *change->second;
        if (change == changes_.end()) {
            if (auto it = persisted_.find(key); it != persisted_.end()) return it->second;
        }
        if (auto it = registered_.find(key); it != registered_.end()) return it->second;
        return Value();
    }

    void registerDefaults(const Dictionary& defaults) {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : defaults) registered_[key] = value;
    }

    void change(const std::string& key, std::optional<Value> value) {
        std::lock_guard lock(mutex_);
        changes_[key] = std::move(value);
    }

    Dictionary representation() {
        std::lock_guard lock(mutex_);
        loadIfNeeded();
        Dictionary all = registered_;
        for (const auto& [key, value] : persisted_) all[key] = value;
        for (const auto& [key, value] : changes_) {
            if (value) {
                all[key] = *value;
            } else if (auto it = registered_.find(key); it != registered_.end()) {
                all[key] = it->second;
            } else {
                all.erase(key);
            }
        }
        return all;
    }

    // The open batches and the stores they hold back, for the whole process.
    struct Batches {
        static Batches& shared() {
            static Batches batches;
            return batches;
        }
        std::mutex mutex;
        int open = 0;
        std::vector<std::shared_ptr<Store>> held;
    };

    bool synchronize(Error* error);

    bool synchronizeNow(Error* error) {
        std::lock_guard lock(mutex_);
        Error failure;
        std::vector<std::string> refused;
        if (synchronizeLocked(failure, refused)) {
            if (lastFailure_) logf(LogLevel::Info, "UserDefaults: %s written again", path_.c_str());
            lastFailure_.reset();
            if (refused.empty()) return true;
            std::string keys;
            for (const auto& key : refused) keys += (keys.empty() ? "\"" : ", \"") + key + "\"";
            failure = FileUtil::posixError(EFBIG, "save " + keys + " to", path_);
            logf(LogLevel::Warning, "UserDefaults: %s; the other changes are saved",
                 failure.localizedDescription().c_str());
            if (error) *error = failure;
            return false;
        }
        // Once per run of the same failure: a full disk must not flood the log at every change.
        const std::string description = failure.localizedDescription();
        if (lastFailure_ != description)
            logf(LogLevel::Warning, "UserDefaults: could not synchronize, changes kept in memory: %s",
                 description.c_str());
        lastFailure_ = description;
        if (error) *error = failure;
        return false;
    }

private:
    // A changed value that would take the file past the cap is dropped, largest first, into
    // `refused`, so that one oversized value does not hold back every later change.
    bool synchronizeLocked(Error& error, std::vector<std::string>& refused) {
        if (changes_.empty() && FileIdentity::of(path_) == seen_) return true;
        // Other processes' read-merge-write cycles wait here, so none of their keys is lost.
        std::optional<FileLock> fileLock(std::in_place, lockPath_);
        // No folder yet, or removed since (the app's data cleared while it runs): made now,
        // or every later change would be lost.
        if (!fileLock->locked() && fileLock->error().domain() == Error::kPOSIXDomain &&
            fileLock->error().code() == ENOENT) {
            fileLock.reset();
            if (!FileUtil::createDirectory(parentOf(path_), 0700, &error)) return false;
            fileLock.emplace(lockPath_);
        }
        if (!fileLock->locked()) {
            error = fileLock->error();
            return false;
        }
        if (!(FileIdentity::of(path_) == seen_) && !reload(LockHeld::Yes, &error)) return false;
        if (changes_.empty()) return true;
        Dictionary merged = persisted_;
        for (const auto& [key, value] : changes_) {
            if (value) {
                merged[key] = *value;
            } else {
                merged.erase(key);
            }
        }
        // Values set again as they were (start-up writes most of its settings so) change
        // nothing worth a rewrite and its flushes.
        if (merged == persisted_) {
            changes_.clear();
            return true;
        }
        auto bytes = Plist::dataWithPropertyList(Value(merged), Plist::Format::Binary, &error);
        if (!bytes) return false;
        // Never written when the next start could not read it back.
        while (bytes->size() > kMaxFileSize) {
            const auto largest = largestChangedValue(merged, refused);
            if (!largest) {
                error = FileUtil::posixError(EFBIG, "write", path_);
                return false;
            }
            refused.push_back(*largest);
            if (auto it = persisted_.find(*largest); it != persisted_.end()) {
                merged[*largest] = it->second;
            } else {
                merged.erase(*largest);
            }
            bytes = Plist::dataWithPropertyList(Value(merged), Plist::Format::Binary, &error);
            if (!bytes) return false;
        }
        if (merged != persisted_) {
            if (!FileUtil::writeAtomically(path_, *bytes, 0600, &error)) return false;
            persisted_ = std::move(merged);
            seen_ = FileIdentity::of(path_);
        }
        changes_.clear();
        return true;
    }

    // The key of the changed value (not yet refused) with the largest encoding, if any.
    std::optional<std::string> largestChangedValue(const Dictionary& merged,
                                                   const std::vector<std::string>& refused) const {
        std::optional<std::string> largest;
        std::size_t largestSize = 0;
        for (const auto& [key, value] : changes_) {
            if (!value || std::find(refused.begin(), refused.end(), key) != refused.end()) continue;
            const auto it = merged.find(key);
            if (it == merged.end()) continue;
            if (auto stored = persisted_.find(key); stored != persisted_.end() && stored->second == it->second)
                continue;
            const auto encoded =
                Plist::dataWithPropertyList(Value(Dictionary{{key, it->second}}), Plist::Format::Binary);
            const std::size_t size = encoded ? encoded->size() : 0;
            if (!largest || size > largestSize) {
                largest = key;
                largestSize = size;
            }
        }
        return largest;
    }

    enum class LockHeld { No, Yes };

    // A file that could not be read at first use (no descriptor left, EIO) is read at the next
    // look, rather than its keys answering their defaults until a synchronize, and a value
    // changed from such a default then writing over the stored one.
    void loadIfNeeded() {
        if (!loaded_) reload(LockHeld::No);
    }

    // Replaces persisted_ with the file's contents. A missing file is an empty store. A file
    // that is no settings file (not a regular file, too large, malformed, nested too deep,
    // not a dictionary) is moved aside with one log line and the store starts empty, from
    // the registered defaults; a file that cannot be opened at all is an error.
    bool reload(LockHeld lockHeld, Error* error = nullptr) {
        FileIdentity identity = FileIdentity::of(path_);
        Dictionary contents;
        if (identity.exists) {
            Error readError;
            auto bytes = FileUtil::readRegularFile(path_, kMaxFileSize, &readError);
            const bool unusable = !bytes && readError.domain() == Error::kPOSIXDomain &&
                                  (readError.code() == EINVAL || readError.code() == EFBIG);
            if (!bytes && !unusable) {
                // Once per run of the same failure: every look tries again.
                const std::string description = readError.localizedDescription();
                if (lastReadFailure_ != description) logf(LogLevel::Warning, "UserDefaults: %s", description.c_str());
                lastReadFailure_ = description;
                if (error) *error = readError;
                return false;
            }
            std::string problem = unusable ? readError.localizedDescription() : std::string();
            if (bytes) {
                Error parseError;
                auto value = Plist::propertyListWithData(*bytes, nullptr, &parseError);
                if (value && value->asDictionary()) {
                    contents = std::move(*value->asDictionary());
                } else {
                    problem = value ? "not a dictionary" : parseError.localizedDescription();
                }
            }
            if (!problem.empty() && moveAside(identity, problem, lockHeld)) identity = FileIdentity();
        }
        persisted_ = std::move(contents);
        seen_ = identity;
        loaded_ = true;
        lastReadFailure_.reset();
        return true;
    }

    // Keeps an unreadable file for a look later, out of the way of every later start. False
    // when it stays where it is.
    bool moveAside(const FileIdentity& identity, const std::string& problem, LockHeld lockHeld) {
        std::optional<FileLock> fileLock;
        if (lockHeld == LockHeld::No) fileLock.emplace(lockPath_);
        // Another process may have written a good file since: that one stays, and the next
        // synchronize reads it, since it is not the one seen.
        if (!(FileIdentity::of(path_) == identity)) return false;
        const std::string aside = path_ + kUnreadableSuffix;
        if (::rename(path_.c_str(), aside.c_str()) != 0) {
            const Error moveError = FileUtil::posixError(errno, "move aside", path_);
            logf(LogLevel::Warning, "UserDefaults: ignoring unreadable %s (%s); %s", path_.c_str(), problem.c_str(),
                 moveError.localizedDescription().c_str());
            return false;
        }
        logf(LogLevel::Warning, "UserDefaults: moved unreadable %s aside to %s (%s); starting from defaults",
             path_.c_str(), aside.c_str(), problem.c_str());
        return true;
    }

    // Temporary files of writers killed before they committed. Every writer of this file
    // holds its lock, in this process or the other (the app and the widget share the group
    // store), so what is there while the lock is ours has no live writer. A start never waits
    // for the other process's write: with the lock taken, the next start cleans up.
    void removeAbandonedWrites() {
        if (AtomicFileWriter::temporaryFilesOf(path_).empty()) return;
        const FileLock fileLock(lockPath_, FileLock::Wait::No);
        if (!fileLock.locked()) return;
        const auto abandoned = AtomicFileWriter::temporaryFilesOf(path_);
        for (const auto& temp : abandoned) ::unlink(temp.c_str());
        if (!abandoned.empty())
            logf(LogLevel::Info, "UserDefaults: removed %zu temporary files of interrupted writes to %s",
                 abandoned.size(), path_.c_str());
    }

    const std::string path_;
    const std::string lockPath_;
    mutable std::mutex mutex_;
    Dictionary registered_;
    Dictionary persisted_;                               // the file as last read or written
    std::map<std::string, std::optional<Value>> changes_; // not yet synchronized; nothing = removed
    FileIdentity seen_;
    bool loaded_ = false;                     // the file was read (or found missing or moved aside)
    std::optional<std::string> lastReadFailure_;  // why the last read failed, until one succeeds
    std::optional<std::string> lastFailure_; // the last synchronize's failure, until one succeeds
};

void UserDefaults::setBundleIdentifier(const std::string& identifier) {
    if (!FileUtil::isSafeFileName(identifier))
        throw Exception(kInvalidArgumentException, "bad bundle identifier \"" + identifier + "\"");
    std::lock_guard lock(gBundleMutex);
    gBundleIdentifier = identifier;
}

std::string UserDefaults::bundleIdentifier() {
    std::lock_guard lock(gBundleMutex);
    return gBundleIdentifier;
}


UserDefaults UserDefaults::standardUserDefaults() { return UserDefaults(bundleIdentifier()); }

UserDefaults::UserDefaults(const std::string& suiteName) {
    if (!FileUtil::isSafeFileName(suiteName))
        throw Exception(kInvalidArgumentException, "bad user defaults suite name \"" + suiteName + "\"");
    store_ = storeFor(storePath(suiteName));
}

bool UserDefaults::Store::synchronize(Error* error) {
    {
        auto& batches = Batches::shared();
        std::lock_guard lock(batches.mutex);
        if (batches.open > 0) {
            auto self = shared_from_this();
            if (std::find(batches.held.begin(), batches.held.end(), self) == batches.held.end())
                batches.held.push_back(std::move(self));
            return true;
        }
    }
    return synchronizeNow(error);
}

UserDefaults::SynchronizeBatch::SynchronizeBatch() {
    auto& batches = Store::Batches::shared();
    std::lock_guard lock(batches.mutex);
    ++batches.open;
}

UserDefaults::SynchronizeBatch::~SynchronizeBatch() {
    auto& batches = Store::Batches::shared();
    std::vector<std::shared_ptr<Store>> held;
    {
        std::lock_guard lock(batches.mutex);
        if (--batches.open > 0) return;
        held.swap(batches.held);
    }
    // A failure is logged by the store and its changes stay pending for the next synchronize.
    for (const auto& store : held) store->synchronizeNow(nullptr);
}

// Stores live as long as the process, so that unsynchronized changes survive between handles.
std::shared_ptr<UserDefaults::Store> UserDefaults::storeFor(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Store>> stores;
    std::lock_guard lock(mutex);
    auto& store = stores[path];
    if (!store) store = std::make_shared<Store>(path);
    return store;
}

const std::string& UserDefaults::path() const { return store_->path(); }

void UserDefaults::registerDefaults(const Dictionary& defaults) { store_->registerDefaults(defaults); }

Value UserDefaults::objectForKey(const std::string& key) const { return store_->lookup(key); }

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const Value v = objectForKey(key);
    if (auto s = v.asString()) return *s;
    if (v.asBool() || v.asInteger() || v.asReal()) return numberText(v);
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    const Value v = objectForKey(key);
    return v.boolValue(false);
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    const Value v = objectForKey(key);
    if (auto s = v.asString()) return textToInteger(*s);
    if (auto d = v.asReal()) return clampToInteger(*d);
    return v.integerValue(0);
}

double UserDefaults::doubleForKey(const std::string& key) const {
    const Value v = objectForKey(key);
    if (auto s = v.asString()) return textToDouble(*s);
    return v.realValue(0);
}

float UserDefaults::floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }

std::optional<Array> UserDefaults::arrayForKey(const std::string& key) const {
    const Value v = objectForKey(key);
    if (auto a = v.asArray()) return *a;
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    const Value v = objectForKey(key);
    if (auto d = v.asDictionary()) return *d;
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
    const Value v = objectForKey(key);
    if (auto d = v.asData()) return *d;
    return std::nullopt;
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
    if (value.isNil()) {
        removeObjectForKey(key);
        return;
    }
    // Refused here, where the caller can see it, rather than at a later synchronize.
    Error error;
    if (!Plist::isPropertyList(value, &error))
        throw Exception(kInvalidArgumentException,
                        "value for key \"" + key + "\" is no property list: " + error.localizedDescription());
    store_->change(key, value);
}

void UserDefaults::setBool(bool value, const std::string& key) { store_->change(key, Value(value)); }
void UserDefaults::setInteger(std::int64_t value, const std::string& key) {
    store_->change(key, Value(static_cast<long long>(value)));
}
void UserDefaults::setDouble(double value, const std::string& key) { store_->change(key, Value(value)); }
void UserDefaults::setFloat(float value, const std::string& key) {
    store_->change(key, Value(static_cast<double>(value)));
}
void UserDefaults::removeObjectForKey(const std::string& key) { store_->change(key, std::nullopt); }

Dictionary UserDefaults::dictionaryRepresentation() const { return store_->representation(); }

bool UserDefaults::synchronize(Error* error) { return store_->synchronize(error); }

} // namespace pf
