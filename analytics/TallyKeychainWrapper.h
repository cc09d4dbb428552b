#pragma once
// Small values kept as generic-password items of the platform keychain so that they
// outlive a reinstall. The service is the bundle identifier immediately followed by the
// wrapper's identifier; the account is the item key. Objects are stored as archives.
// Thread-safe (the keychain serialises its own changes).

#include <optional>
#include <string>

#include "platform/storage/Keychain.h"
#include "platform/values/Value.h"

namespace tally {

class TallyKeychainWrapper final {
public:
    // Nothing for an empty identifier.
    static std::optional<TallyKeychainWrapper> keychainWrapperWithIdentifier(const std::string& identifier);

    const std::string& identifier() const { return identifier_; }

    std::optional<pf::Data> dataForKey(const std::string& key) const;
    std::optional<pf::Value> objectForKey(const std::string& key) const;
    // False for an empty key.
    bool setData(const pf::Data& data, const std::string& key);
    bool setObject(const pf::Value& object, const std::string& key);
    void removeObjectForKey(const std::string& key);

private:
    explicit TallyKeychainWrapper(std::string identifier);

    std::string identifier_;
    pf::Keychain keychain_;
};

} // namespace tally
