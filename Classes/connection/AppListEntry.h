#pragma once
// One application of the desktop's application list, as the dock reads it: texts under
// fixed keys, built by the protocol handler from one "APPLIST" item. Keys are present only
// when the server sent the value (Version, HasIcon) or the server's system gives one
// (DisplayName). A plain value; the handler hands an array of them to the dock, which keeps
// its own.
//
// The keys below have a place of their own each, so an entry costs its texts and no
// dictionary nodes: a list of thousands is built and copied at the speed of its bytes. Any
// other key is kept in a dictionary beside them.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/values/Value.h"

namespace trevlin {

class AppListEntry final {
public:
    static constexpr const char* kAppKey = "AppKey";
    static constexpr const char* kName = "Name";
    static constexpr const char* kIsRunning = "IsRunning";
    static constexpr const char* kPID = "PID";
    static constexpr const char* kVersion = "Version";
    static constexpr const char* kHasIcon = "HasIcon";
    static constexpr const char* kDisplayName = "DisplayName";

    // The text under `key`, or nothing when the entry has none.
    std::optional<std::string> objectForKey(std::string_view key) const;
    // The same without a copy; null when the entry has none.
    const std::string* textForKey(std::string_view key) const;
    void setObject(std::string text, std::string_view key);
    // Every key with its text, for storing or comparing.
    pf::Dictionary dictionary() const;

    bool operator==(const AppListEntry&) const = default;

private:
    static constexpr std::array<std::string_view, 7> kKnownKeys{kAppKey,   kName,    kIsRunning,  kPID,
                                                                kVersion,  kHasIcon, kDisplayName};
    static std::optional<std::size_t> placeOf(std::string_view key);

    std::array<std::optional<std::string>, kKnownKeys.size()> known_;
    pf::Dictionary others_;
};

} // namespace trevlin
