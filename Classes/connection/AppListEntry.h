#pragma once
// One application of the desktop's application list, as the dock reads it: a dictionary of
// texts under fixed keys, built by the protocol handler from one "APPLIST" item. Keys are
// present only when the server sent the value (Version, HasIcon) or the server's system
// gives one (DisplayName). A plain value; the handler lends an array of them to the dock,
// which copies what it keeps.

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
    std::optional<std::string> objectForKey(const std::string& key) const;
    void setObject(std::string text, const std::string& key) { values_[key] = pf::Value(std::move(text)); }
    // Every key with its text, for storing or comparing.
    const pf::Dictionary& dictionary() const { return values_; }

    bool operator==(const AppListEntry&) const = default;

private:
    pf::Dictionary values_;
};

} // namespace trevlin
