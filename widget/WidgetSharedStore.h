#pragma once
// What the widget reads of what the app leaves for it, and writes back: the app-group
// settings store (the last server's manual address or computer name, the last media
// application) and the keychain group the app writes server passwords to.
//
// Passwords are scoped to one server, exactly as the app stores them (the widget links none
// of the app's code, so the key forms are spelled here too):
//   "ServerPass:<service name>"        a server found by DNS-SD
//   "ServerPassAddress:<host>:<port>"  a fixed address (an IPv6 host in brackets)
//   "LastConnectedPass" with "LastConnectedPassServer" naming the key of its server
// A password is only ever handed out for the server it was stored for. Cheap to make; the
// stores are thread-safe. The widget calls it on the main thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"

namespace trevlin::widget {

// The server the widget connects to, as the app's password keys name it.
struct WidgetServer {
    static WidgetServer service(const std::string& serviceName);
    static WidgetServer address(const std::string& host, std::int32_t port);
    std::string key;
    bool operator==(const WidgetServer&) const = default;
};

class WidgetSharedStore final {
public:
    static constexpr const char* kSuiteName = "group.com.halvenworks.shareddefaults";
    static constexpr const char* kUseIP = "UseIP";
    static constexpr const char* kUsePort = "UsePort";
    static constexpr const char* kLastConnectedComputerName = "LastConnectedComputerName";
    static constexpr const char* kLastMediaAppName = "LastMediaAppName";
    // The longest media application name stored or taken from the store: one the lists hold.
    static constexpr std::size_t kMaxMediaAppNameLength = 4096;
    // The longest computer name taken from the store: the app's server history keeps none longer.
    static constexpr std::size_t kMaxComputerNameLength = 256;

    static constexpr const char* kKeychainService = "com.halvenworks.trevlin.passwords";
    static constexpr const char* kServerPassPrefix = "ServerPass:";
    static constexpr const char* kAddressPassPrefix = "ServerPassAddress:";
    static constexpr const char* kLastConnectedPass = "LastConnectedPass";
    static constexpr const char* kLastConnectedPassServer = "LastConnectedPassServer";

    struct ManualAddress {
        std::string host;
        int port = 0;  // held at the ends of int; the connection refuses one out of range
    };

    WidgetSharedStore();

    // Both UseIP and UsePort non-empty; nothing otherwise (the widget then searches).
    std::optional<ManualAddress> manualAddress() const;
    // Nothing for a name past kMaxComputerNameLength: no computer is named so.
    std::optional<std::string> lastConnectedComputerName() const;
    // Nothing for a name past kMaxMediaAppNameLength: no client of the store wrote it.
    std::optional<std::string> lastMediaAppName() const;
    // Stored and synchronised at once, for the app to read.
    void setLastMediaAppName(const std::string& name);

    // The password stored for this server: its own, else the last login's when that login
    // was to this server; nothing otherwise.
    std::optional<std::string> passwordFor(const WidgetServer& server) const;

private:
    std::optional<std::string> nonEmpty(const char* key) const;
    std::optional<std::string> secret(const std::string& account) const;

    mutable pf::UserDefaults defaults_;
    pf::Keychain keychain_;
};

} // namespace trevlin::widget
