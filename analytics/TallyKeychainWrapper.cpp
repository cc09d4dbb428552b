/*
 * Stores and reads keychain items under one service name per wrapper. Object calls go through the
 * archive and then the data calls, so the empty-key check in setData() covers setObject() as well.
 */
#include "analytics/TallyKeychainWrapper.h"

#include "analytics/TallyArchive.h"
#include "platform/storage/UserDefaults.h"

namespace tally {

std::optional<TallyKeychainWrapper> TallyKeychainWrapper::keychainWrapperWithIdentifier(const std::string& identifier) {
    if (identifier.empty()) return std::nullopt;
    // Joined without a separator: bundle "a.b" with identifier "Keys" gives "a.bKeys". Changing
    // this would make items already stored unreachable.
    return TallyKeychainWrapper(pf::UserDefaults::bundleIdentifier() + identifier);
}

TallyKeychainWrapper::TallyKeychainWrapper(std::string identifier)
    : identifier_(std::move(identifier)), keychain_(pf::UserDefaults::bundleIdentifier()) {}

std::optional<pf::Data> TallyKeychainWrapper::dataForKey(const std::string& key) const {
    return keychain_.get(identifier_, key);
}

std::optional<pf::Value> TallyKeychainWrapper::objectForKey(const std::string& key) const {
    const auto data = dataForKey(key);
    // A missing item and an archive that yields no value look the same to the caller.
    return data ? TallyArchive::unarchive(*data) : std::nullopt;
}

bool TallyKeychainWrapper::setData(const pf::Data& data, const std::string& key) {
    if (key.empty()) return false;
    return keychain_.set(identifier_, key, data);
}

bool TallyKeychainWrapper::setObject(const pf::Value& object, const std::string& key) {
    // Nil is refused, not treated as a removal: the item already stored stays.
    if (object.isNil()) return false;
    const auto data = TallyArchive::archivedData(object);
    return data && setData(*data, key);
}

void TallyKeychainWrapper::removeObjectForKey(const std::string& key) { keychain_.remove(identifier_, key); }

} // namespace tally
