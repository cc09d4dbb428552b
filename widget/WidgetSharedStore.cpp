/*
 * Reads what the app leaves for the widget and hands it out as optionals that are empty when
 * nothing usable is stored. The settings readers first synchronise the store, then share one
 * helper that treats an empty string as absent. Passwords come from the keychain under a key built
 * from the server, with the last login's password as the fallback.
 */
#include "widget/WidgetSharedStore.h"

#include <algorithm>
#include <limits>

#include "platform/values/Log.h"

namespace trevlin::widget {

WidgetServer WidgetServer::service(const std::string& serviceName) {
    return {WidgetSharedStore::kServerPassPrefix + serviceName};
}

WidgetServer WidgetServer::address(const std::string& host, std::int32_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    // A colon marks the host as IPv6 and the brackets keep its colons apart from the port's:
    // "a::b" with port 80 ends in "[a::b]:80", a plain "studio" in "studio:80".
    return {WidgetSharedStore::kAddressPassPrefix + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port)};
}

WidgetSharedStore::WidgetSharedStore() : defaults_(kSuiteName), keychain_(kSuiteName) {}

// Does not synchronise by itself; callers do that once before their first read.
std::optional<std::string> WidgetSharedStore::nonEmpty(const char* key) const {
    // Another process (the app) may have written since the last look.
    auto value = defaults_.stringForKey(key);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::optional<WidgetSharedStore::ManualAddress> WidgetSharedStore::manualAddress() const {
    defaults_.synchronize();
    const auto host = nonEmpty(kUseIP);
    const auto port = nonEmpty(kUsePort);
    if (!host || !port) return std::nullopt;
    // Held at the ends of int, so a number past them is not cut to a port in range.
    const auto number = std::clamp<std::int64_t>(defaults_.integerForKey(kUsePort), std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max());
    // Without the clamp a stored 4294967376 (2^32 + 80) would be cast to port 80; clamped, it
    // stays at 2147483647.
    return ManualAddress{*host, static_cast<int>(number)};
}

std::optional<std::string> WidgetSharedStore::lastConnectedComputerName() const {
    defaults_.synchronize();
    auto name = nonEmpty(kLastConnectedComputerName);
    if (name && name->size() > kMaxComputerNameLength) {
        pf::logf(pf::LogLevel::Warning, "Stored computer name of %zu bytes ignored", name->size());
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> WidgetSharedStore::lastMediaAppName() const {
    defaults_.synchronize();
    auto name = nonEmpty(kLastMediaAppName);
    if (name && name->size() > kMaxMediaAppNameLength) {
        pf::logf(pf::LogLevel::Warning, "Stored media application name of %zu bytes ignored", name->size());
        return std::nullopt;
    }
    return name;
}

void WidgetSharedStore::setLastMediaAppName(const std::string& name) {
    defaults_.setObject(name, kLastMediaAppName);
    defaults_.synchronize();
}

std::optional<std::string> WidgetSharedStore::secret(const std::string& account) const {
    pf::Error error;
    const auto bytes = keychain_.get(kKeychainService, account, &error);
    if (!bytes) {
        // A missing item is an ordinary result and stays out of the log. Other failures are logged
        // by account, and the caller gets nothing either way.
        if (error.code() != pf::Keychain::kItemNotFound) {
            pf::logf(pf::LogLevel::Warning, "Keychain read of %s failed: %s", account.c_str(),
                     error.localizedDescription().c_str());
        }
        return std::nullopt;
    }
    // An empty item counts as none, so passwordFor() goes on to the last login.
    if (bytes->empty()) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> WidgetSharedStore::passwordFor(const WidgetServer& server) const {
    if (auto own = secret(server.key)) return own;
    // The server is read on both sides of the password: a login writing both in between
    // is noticed instead of pairing a new password with the old server.
    if (secret(kLastConnectedPassServer) != server.key) return std::nullopt;
    // Reached only if the last login's server is this one; an absent server entry compares unequal
    // to any key and has already ended the call.
    auto last = secret(kLastConnectedPass);
    if (secret(kLastConnectedPassServer) != server.key) return std::nullopt;
    return last;
}

} // namespace trevlin::widget
