#pragma once
// One application of the desktop's application list, as the dock reads it: texts under
// fixed keys, built by the protocol handler from one "APPLIST" item. Keys are present only
// when the server sent the value (Version, HasIcon) or the server's system gives one
// (DisplayName). A plain value; the handler hands an array of them to the dock, which keeps
// its own.
//
// The keys below keep their texts side by side in one string of the entry's own, so an
// entry costs one allocation and no dictionary nodes: a list of thousands is built at the
// speed of its bytes. Any other key is kept in a dictionary beside them.

#include <array>
#include <cstdint>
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

    // The known keys' places, in the order of kKnownKeys.
    enum Known : std::size_t { kAppKeyAt, kNameAt, kIsRunningAt, kPIDAt, kVersionAt, kHasIconAt, kDisplayNameAt, kKnownCount };
    // Texts by place; a place left empty (nullopt) is absent.
    using KnownTexts = std::array<std::optional<std::string_view>, kKnownCount>;
    static constexpr std::array<std::string_view, kKnownCount> kKnownKeys{
        kAppKey, kName, kIsRunning, kPID, kVersion, kHasIcon, kDisplayName};

    AppListEntry() = default;
    // An entry holding `texts` under the known keys, built with one allocation at most.
    explicit AppListEntry(const KnownTexts& texts);

    // The text under `key`, or nothing when the entry has none.
    std::optional<std::string> objectForKey(std::string_view key) const;
    // The same as a view into the entry, valid until the entry changes or moves.
    std::optional<std::string_view> textForKey(std::string_view key) const;
    // The same for a known key, found without comparing names.
    std::optional<std::string_view> textAt(Known place) const {
        if (known_[place].size == kAbsent) return std::nullopt;
        return known(place);
    }
    void setObject(std::string_view text, std::string_view key);
    // Every key with its text, for storing or comparing.
    pf::Dictionary dictionary() const;

private:
    static constexpr std::uint32_t kAbsent = UINT32_MAX;
    struct Place {
        std::uint32_t at = 0;
        std::uint32_t size = kAbsent;
    };
    static std::optional<std::size_t> placeOf(std::string_view key);
    std::string_view known(std::size_t place) const { return {texts_.data() + known_[place].at, known_[place].size}; }

    std::string texts_;
    std::array<Place, kKnownKeys.size()> known_{};
    pf::Dictionary others_;
};

} // namespace trevlin
