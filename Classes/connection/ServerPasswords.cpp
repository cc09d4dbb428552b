#include "Classes/connection/ServerPasswords.h"

#include "platform/values/Log.h"

namespace trevlin {

std::optional<std::string> ServerPasswords::read(const std::string& key) const {
    pf::Error error;
    auto secret = keychain_.get(kService, key, &error);
    if (!secret) {
        if (error.code() != pf::Keychain::kItemNotFound) {
            pf::logf(pf::LogLevel::Warning, "Keychain read of %s failed: %s", key.c_str(),
                     error.localizedDescription().c_str());
        }
        return std::nullopt;
    }
    if (secret->empty()) return std::nullopt;
    return std::string(secret->begin(), secret->end());
}

bool ServerPasswords::write(const std::string& key, const std::string& password) {
    pf::Error error;
    if (keychain_.set(kService, key, pf::Data(password.begin(), password.end()), &error)) return true;
    pf::logf(pf::LogLevel::Warning, "Keychain write of %s failed: %s", key.c_str(), error.localizedDescription().c_str());
    return false;
}

std::optional<std::string> ServerPasswords::passwordForHost(const std::string& hostName) const {
    return read(serverPassKey(hostName));
}

bool ServerPasswords::setPasswordForHost(const std::string& password, const std::string& hostName) {
    return write(serverPassKey(hostName), password);
}

void ServerPasswords::removePasswordForHost(const std::string& hostName) {
    keychain_.remove(kService, serverPassKey(hostName));
}

bool ServerPasswords::setLastConnectedPassword(const std::string& password) {
    return write(kLastConnectedPassKey, password);
}

std::optional<std::string> ServerPasswords::lastConnectedPassword() const { return read(kLastConnectedPassKey); }

} // namespace trevlin
