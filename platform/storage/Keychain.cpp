#include "platform/storage/Keychain.h"

#include <sys/stat.h>

#include <cstdio>
#include <cerrno>

#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/Directories.h"
#include "platform/values/Exception.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"
#include "platform/values/Value.h"

namespace pf {
namespace {

// Secrets are short: anything near this is not a keychain file of ours.
constexpr std::size_t kMaxFileSize = 1 << 20;

// The stored form: { service: { account: secret } }.
using Items = Dictionary;

Error notFound() {
    return Error(Keychain::kErrorDomain, Keychain::kItemNotFound,
                 {{Error::kLocalizedDescriptionKey, "The specified item could not be found in the keychain."}});
}

std::string checkedGroup(const std::string& group) {
    if (!FileUtil::isSafeFileName(group))
        throw Exception(kInvalidArgumentException, "bad keychain access group \"" + group + "\"");
    return group;
}

// Private to the user even when an older or foreign mkdir made it wider.
bool prepareDirectory(const std::string& dir, Error* error) {
    if (!FileUtil::createDirectory(dir, 0700, error)) return false;
    if (::chmod(dir.c_str(), 0700) != 0) {
        if (error) *error = FileUtil::posixError(errno, "chmod", dir);
        return false;
    }
    return true;
}

std::optional<Items> load(const std::string& path, Error* error) {
    if (!FileUtil::fileExists(path)) return Items();
    auto bytes = FileUtil::readRegularFile(path, kMaxFileSize, error);
    if (!bytes) return std::nullopt;
    auto value = Plist::propertyListWithData(*bytes, nullptr, error);
    if (!value) return std::nullopt;
    if (auto items = value->asDictionary()) return std::move(*items);
    if (error)
        *error = Error(Plist::kCocoaErrorDomain, Plist::kReadCorruptError,
                       {{Error::kLocalizedDescriptionKey, "keychain file is not a dictionary: " + path}});
    return std::nullopt;
}

// A file that is no keychain of ours (damaged, foreign, not a file, too large), as opposed to
// one that could not be read just now.
bool isUnusable(const Error& error) {
    if (error.domain() == Error::kPOSIXDomain) return error.code() == EINVAL || error.code() == EFBIG;
    return error.domain() == Plist::kCocoaErrorDomain && error.code() == Plist::kReadCorruptError;
}

// Kept beside the store for a look later; false when it stays where it is.
bool moveAside(const std::string& path) {
    const std::string aside = path + ".unreadable";
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        const Error moveError = FileUtil::posixError(errno, "move aside", path);
        logf(LogLevel::Warning, "Keychain: unreadable %s stays: %s", path.c_str(),
             moveError.localizedDescription().c_str());
        return false;
    }
    logf(LogLevel::Warning, "Keychain: moved unreadable %s aside to %s; the group starts empty", path.c_str(),
         aside.c_str());
    return true;
}

bool store(const std::string& path, const Items& items, Error* error) {
    auto bytes = Plist::dataWithPropertyList(Value(items), Plist::Format::Binary, error);
    if (!bytes) return false;
    // Never written when it could not be read back.
    if (bytes->size() > kMaxFileSize) {
        if (error) *error = FileUtil::posixError(EFBIG, "write", path);
        return false;
    }
    return FileUtil::writeAtomically(path, *bytes, 0600, error);
}

} // namespace

std::optional<std::string> Keychain::applicationAccessGroup(const Bundle& bundle) {
    const auto prefix = bundle.objectForInfoDictionaryKey(kAppIdentifierPrefixKey).asString();
    const std::string identifier = bundle.bundleIdentifier();
    if (!prefix || prefix->empty() || identifier.empty()) return std::nullopt;
    std::string group = *prefix + identifier;
    if (!FileUtil::isSafeFileName(group)) return std::nullopt;
    return group;
}

Keychain::Keychain(const std::string& accessGroup)
    : accessGroup_(checkedGroup(accessGroup)), directory_(Directories::libraryDirectory() + "/Keychains"),
      path_(directory_ + "/" + accessGroup_ + ".plist") {}

// Reads, changes and writes the items under the group's lock, so two processes never
// lose each other's changes. `change` answers whether there is anything to store.
template <class Change>
bool Keychain::modify(Change&& change, Error* error) {
    if (!prepareDirectory(directory_, error)) return false;
    const FileLock lock(path_ + ".lock");
    if (!lock.locked()) {
        if (error) *error = lock.error();
        return false;
    }
    Error loadError;
    auto items = load(path_, &loadError);
    // Left in place, such a file would refuse every change for good.
    if (!items && isUnusable(loadError) && moveAside(path_)) items = Items();
    if (!items) {
        if (error) *error = loadError;
        return false;
    }
    if (!change(*items)) {
        if (error) *error = notFound();
        return false;
    }
    // Every writer holds the lock: a temporary file seen now is a write cut short, a copy of
    // the secrets that nothing would remove. Looked for by writes only: a change that
    // finds nothing to do (a start's removals mostly) need not list the folder.
    for (const auto& abandoned : AtomicFileWriter::temporaryFilesOf(path_)) FileUtil::removeItem(abandoned);
    return store(path_, *items, error);
}

bool Keychain::set(const std::string& service, const std::string& account, const Data& secret, Error* error) {
    return modify(
        [&](Items& items) {
            Value& accounts = items[service];
            if (!accounts.asDictionary()) accounts = Dictionary();
            (*accounts.asDictionary())[account] = secret;
            return true;
        },
        error);
}

std::optional<Data> Keychain::get(const std::string& service, const std::string& account, Error* error) const {
    auto items = load(path_, error);
    if (!items) return std::nullopt;
    const Value all(std::move(*items));
    if (auto secret = all[service][account].asData()) return *secret;
    if (error) *error = notFound();
    return std::nullopt;
}

bool Keychain::remove(const std::string& service, const std::string& account, Error* error) {
    return modify(
        [&](Items& items) {
            auto entry = items.find(service);
            Dictionary* accounts = entry == items.end() ? nullptr : entry->second.asDictionary();
            if (!accounts) return false;
            if (account.empty()) {
                const bool hadItems = !accounts->empty();
                items.erase(entry);
                return hadItems;
            }
            if (accounts->erase(account) == 0) return false;
            if (accounts->empty()) items.erase(entry);
            return true;
        },
        error);
}

} // namespace pf
