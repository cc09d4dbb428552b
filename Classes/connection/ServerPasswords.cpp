/*
 * Maps each server to a keychain account name and keeps its password there, all under one service.
 * PasswordServer builds the names; lookups and stores go through read() and write(), which log a
 * failure with the key but without the secret. The last login is two items, password and server
 * key, written one after the other, so the order of steps is what keeps them paired.
 */
#include "Classes/connection/ServerPasswords.h"

#include "platform/values/Log.h"

namespace trevlin {

PasswordServer PasswordServer::service(const std::string& serviceName) {
    return PasswordServer(ServerPasswords::kServerPassKeyPrefix + serviceName);
}

PasswordServer PasswordServer::address(const std::string& host, std::int32_t port) {
    // A colon marks an IPv6 host. Brackets keep its port apart: host ::1 with port 80 gives
    // ServerPassAddress:[::1]:80.
    const bool ipv6 = host.find(':') != std::string::npos;
    return PasswordServer(ServerPasswords::kAddressPassKeyPrefix + (ipv6 ? "[" + host + "]" : host) + ":" +
                          std::to_string(port));
}

PasswordServer PasswordServer::usbCable() { return PasswordServer(ServerPasswords::kUSBPassKey); }

PasswordServer PasswordServer::bluetoothLink() { return PasswordServer(ServerPasswords::kBluetoothPassKey); }

std::optional<std::string> ServerPasswords::read(const std::string& key) const {
    pf::Error error;
    auto secret = keychain_.get(kService, key, &error);
    if (!secret) {
        // A missing item is the normal answer for a server without a stored password, so it is not
        // logged.
        if (error.code() != pf::Keychain::kItemNotFound) {
            pf::logf(pf::LogLevel::Warning, "Keychain read of %s failed: %s", key.c_str(),
                     error.localizedDescription().c_str());
        }
        return std::nullopt;
    }
    if (secret->empty()) return std::nullopt;
    return std::string(secret->begin(), secret->end());
}

bool ServerPasswords::write(const std::string& key, const std::string& secret) {
    pf::Error error;
    if (keychain_.set(kService, key, pf::Data(secret.begin(), secret.end()), &error)) return true;
    pf::logf(pf::LogLevel::Warning, "Keychain write of %s failed: %s", key.c_str(), error.localizedDescription().c_str());
    return false;
}

std::optional<std::string> ServerPasswords::passwordFor(const PasswordServer& server) const {
    return read(server.key());
}

bool ServerPasswords::setPasswordFor(const std::string& password, const PasswordServer& server) {
    return write(server.key(), password);
}

void ServerPasswords::removePasswordFor(const PasswordServer& server) { keychain_.remove(kService, server.key()); }

bool ServerPasswords::setLastConnected(const std::string& password, const PasswordServer& server) {
    // A reader in another process between the writes finds no server named, and sends
    // nothing, rather than a new password with the old server or the reverse.
    keychain_.remove(kService, kLastConnectedPassServerKey);
    // The server key goes in last, and only once the password is stored: after a failed password
    // write no key is added that would vouch for the old one.
    return write(kLastConnectedPassKey, password) && write(kLastConnectedPassServerKey, server.key());
}

void ServerPasswords::removeLastConnected() {
    keychain_.remove(kService, kLastConnectedPassServerKey);
    keychain_.remove(kService, kLastConnectedPassKey);
}

std::optional<std::string> ServerPasswords::lastConnectedPasswordFor(const PasswordServer& server) const {
    // The server is read on both sides of the password, so that a login writing both in
    // between is noticed.
    if (lastConnectedServerKey() != server.key()) return std::nullopt;
    auto password = lastConnectedPassword();
    // Example: asked for A while a login to B is being stored, the first check may see A and the
    // password may already be B's; this check then finds B or no key, and nothing is returned.
    if (lastConnectedServerKey() != server.key()) return std::nullopt;
    return password;
}

} // namespace trevlin
