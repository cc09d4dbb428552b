#pragma once
// One application of the desktop's application list, as the dock reads it: texts under
// fixed keys, built by the protocol handler from one "APPLIST" item. Keys are present only
// when the server sent the value (Version, HasIcon) or the server's system gives one
// (DisplayName). A value; the handler hands an array of them to the dock, which keeps it.
//
// An entry read from a list views its texts where they lie in the list's bytes, a
// ListRecord it shares with the list's other entries: a list of thousands costs one copy of
// its bytes, and an entry neither allocates nor frees anything of its own. A text set later
// (setObject) gets bytes of the entry's own; any other key is kept in a dictionary beside.
// Views handed out stay valid while the entry, or a copy of it, lives; a view of a text set
// by setObject() lasts only until the next setObject() on the entry, which moves the texts
// set before into fresh bytes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Classes/connection/ListRecord.h"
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
    // An entry holding a copy of `texts`, in one allocation.
    explicit AppListEntry(const KnownTexts& texts);
    // An entry viewing `texts` where they lie, in `record` (or in static storage), and sharing
    // the record: nothing is copied.
    AppListEntry(const ListRecord& record, const KnownTexts& texts) : record_(record) { view(texts); }

    // The text under `key`, or nothing when the entry has none.
    std::optional<std::string> objectForKey(std::string_view key) const;
    // The same as a view into the entry's bytes.
    std::optional<std::string_view> textForKey(std::string_view key) const;
    // The same for a known key, found without comparing names.
    std::optional<std::string_view> textAt(Known place) const {
        if (!has(place)) return std::nullopt;
        return known_[place];
    }
    // The texts given replace the entry's at their places, the others stay: views into the
    // record the entry was made with (the list naming the application again), not copied.
    void setTexts(const KnownTexts& texts) { view(texts); }
    void setObject(std::string_view text, std::string_view key);
    // Every key with its text, for storing or comparing.
    pf::Dictionary dictionary() const;

private:
    static std::optional<std::size_t> placeOf(std::string_view key);
    bool has(std::size_t place) const { return (present_ >> place) & 1U; }
    void view(const KnownTexts& texts);
    // Copies the texts given into fresh bytes of the entry's own, in place of those before.
    void own(const KnownTexts& texts);

    // What was set after the entry was made: texts in bytes of their own, other keys. Rare, so
    // kept apart and shared by copies until one of them changes; the entry stays small.
    struct Changes {
        ListRecord own;
        pf::Dictionary others;
    };
    Changes changed() const { return changes_ ? *changes_ : Changes{}; }

    // The list's bytes the texts view, shared with the list's other entries.
    ListRecord record_;
    std::shared_ptr<const Changes> changes_;
    std::array<std::string_view, kKnownCount> known_{};
    std::uint8_t present_ = 0;
    static_assert(kKnownCount <= 8, "one bit per known place");
};

} // namespace trevlin
