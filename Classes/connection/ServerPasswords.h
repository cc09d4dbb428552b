#pragma once
// Server passwords, kept in the keychain (a file only the user can read), never in the
// settings. Items are stored under the service kService with the key as the account; one
// keychain group is shared with the widget. Nothing here logs a password. Cheap to make;
// thread-safe like the keychain.
//
// Each password belongs to one server, and goes to no other. How the scoping is stored (the
// widget reads it the same way):
//   "ServerPass:<service name>"            a server found by DNS-SD, by its service name
//   "ServerPassAddress:<host>:<port>"      a fixed address (an IPv6 host in brackets); a prefix
//                                          of its own, so no service name can stand for it
//   "ServerPassUSB", "ServerPassBluetooth"  the computer on the USB cable, and the one on the
//                                          Bluetooth LE link: each link has its own
//   "LastConnectedPass"                    the password of the last login that carried one
//   "LastConnectedPassServer"              beside it, the key of the server it belongs to
//                                          (one of the two forms above); written together
// A reader takes "LastConnectedPass" only for the server "LastConnectedPassServer" names
// (lastConnectedPasswordFor()).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/storage/Keychain.h"

namespace trevlin {

// The server a password belongs to, as its keychain key.
class PasswordServer final {
public:
    static PasswordServer service(const std::string& serviceName);
    static PasswordServer address(const std::string& host, std::int32_t port);
    static PasswordServer usbCable();
    static PasswordServer bluetoothLink();

    const std::string& key() const { return key_; }
    bool operator==(const PasswordServer&) const = default;

private:
    explicit PasswordServer(std::string key) : key_(std::move(key)) {}
    std::string key_;
};

class ServerPasswords final {
public:
    static constexpr const char* kAccessGroup = "group.com.halvenworks.shareddefaults";
    static constexpr const char* kService = "com.halvenworks.trevlin.passwords";
    static constexpr const char* kServerPassKeyPrefix = "ServerPass:";
    static constexpr const char* kAddressPassKeyPrefix = "ServerPassAddress:";
    static constexpr const char* kUSBPassKey = "ServerPassUSB";
    static constexpr const char* kBluetoothPassKey = "ServerPassBluetooth";
    static constexpr const char* kLastConnectedPassKey = "LastConnectedPass";
    static constexpr const char* kLastConnectedPassServerKey = "LastConnectedPassServer";

    explicit ServerPasswords(const std::string& accessGroup = kAccessGroup) : keychain_(accessGroup) {}

    // The stored password of a server; nothing when none (or an empty one) is stored.
    std::optional<std::string> passwordFor(const PasswordServer& server) const;
    bool setPasswordFor(const std::string& password, const PasswordServer& server);
    void removePasswordFor(const PasswordServer& server);

    // What the widget reads after a login with a stored password: the password and the
    // server it belongs to.
    bool setLastConnected(const std::string& password, const PasswordServer& server);
    // The last login's password when it belongs to `server`; nothing otherwise.
    std::optional<std::string> lastConnectedPasswordFor(const PasswordServer& server) const;
    // Both keys go, the server's first, so that a reader never pairs the password with it.
    void removeLastConnected();
    std::optional<std::string> lastConnectedPassword() const { return read(kLastConnectedPassKey); }
    std::optional<std::string> lastConnectedServerKey() const { return read(kLastConnectedPassServerKey); }

private:
    std::optional<std::string> read(const std::string& key) const;
    bool write(const std::string& key, const std::string& secret);

    pf::Keychain keychain_;
};

} // namespace trevlin
