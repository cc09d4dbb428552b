#pragma once
// A secret store standing in for the platform keychain: generic-password items, each a secret
// (bytes) under a service and an account, kept per access group so that the app and the widget
// can share a group. One group is one binary plist file, <home>/Library/Keychains/<group>.plist,
// readable by the user alone: the directory is 0700 and the file is created 0600 (by atomic
// replace) and never widened. Secrets are protected by these permissions, not encrypted at
// rest. Changes are serialised across processes by a lock file beside the store; the next
// change moves a store file that is no keychain (damaged, too large) aside to
// "<file>.unreadable" and starts the group empty. Nothing here logs a secret. Thread-safe;
// instances are cheap and hold no secret in memory.

#include <optional>
#include <string>

#include "platform/device/Bundle.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace pf {

class Keychain final {
public:
    static constexpr const char* kErrorDomain = "NSOSStatusErrorDomain";
    static constexpr int kItemNotFound = -25300;

    static constexpr const char* kAppIdentifierPrefixKey = "AppIdentifierPrefix";

    // Throws pf::Exception (invalid argument) for a group that is not a single safe file name.
    explicit Keychain(const std::string& accessGroup);

    // The group an application's items go to when it names none: its bundle's
    // "AppIdentifierPrefix" (the team identifier and a full stop) followed by its bundle
    // identifier. Nothing when the bundle lacks either, or they make no safe group name.
    static std::optional<std::string> applicationAccessGroup(const Bundle& bundle = *Bundle::mainBundle());

    const std::string& accessGroup() const { return accessGroup_; }
    const std::string& path() const { return path_; }

    // Adds the item, or replaces the secret of an existing one.
    bool set(const std::string& service, const std::string& account, const Data& secret, Error* error = nullptr);
    // The secret, or nothing with kItemNotFound (or the file error that prevented the lookup).
    std::optional<Data> get(const std::string& service, const std::string& account, Error* error = nullptr) const;
    // Deletes the item; an empty account deletes every item of the service. kItemNotFound when
    // nothing matched.
    bool remove(const std::string& service, const std::string& account, Error* error = nullptr);

private:
    template <class Change>
    bool modify(Change&& change, Error* error);

    const std::string accessGroup_;
    const std::string directory_;
    const std::string path_;
};

} // namespace pf
