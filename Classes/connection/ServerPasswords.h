#pragma once
// Server passwords, kept in the keychain (a file only the user can read), never in the
// settings. One keychain group is shared with the widget: "ServerPass:<host>" holds the
// password of each server, "LastConnectedPass" that of the server logged in to last. Items
// are stored under the service kService with the key as the account. Nothing here logs a
// password. Cheap to make; thread-safe like the keychain.

#include <optional>
#include <string>

#include "platform/storage/Keychain.h"

namespace trevlin {

class ServerPasswords final {
public:
    static constexpr const char* kAccessGroup = "group.com.halvenworks.shareddefaults";
    static constexpr const char* kService = "com.halvenworks.trevlin.passwords";
    static constexpr const char* kServerPassKeyPrefix = "ServerPass:";
    static constexpr const char* kLastConnectedPassKey = "LastConnectedPass";

    explicit ServerPasswords(const std::string& accessGroup = kAccessGroup) : keychain_(accessGroup) {}

    static std::string serverPassKey(const std::string& hostName) { return kServerPassKeyPrefix + hostName; }

    // The stored password of a server; nothing when none (or an empty one) is stored.
    std::optional<std::string> passwordForHost(const std::string& hostName) const;
    bool setPasswordForHost(const std::string& password, const std::string& hostName);
    void removePasswordForHost(const std::string& hostName);
    // What the widget reads after a login with a stored password.
    bool setLastConnectedPassword(const std::string& password);
    std::optional<std::string> lastConnectedPassword() const;

private:
    std::optional<std::string> read(const std::string& key) const;
    bool write(const std::string& key, const std::string& password);

    pf::Keychain keychain_;
};

} // namespace trevlin
