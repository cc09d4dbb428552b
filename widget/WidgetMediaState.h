#pragma once
// What the widget knows of the computer's media: the applications, the one in front, the
// media application, the track now playing and its album. Filled by the command client from
// the server's records, read by the panel. Main thread only.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/image/Image.h"
#include "platform/values/Data.h"

namespace trevlin::widget {

struct WidgetMediaState {
    std::string currentAppName;
    std::optional<std::string> currentMediaAppName;
    std::string trackName;
    std::string artistName;
    std::string albumName;
    std::string artworkFileName;
    int trackNumber = 0;
    float trackDuration = 0;  // seconds
    float trackPosition = 0;  // seconds, as of trackPositionCaptureTime
    bool isPlaying = false;
    pf::TimeInterval trackPositionCaptureTime = 0;  // uptime
    // As many applications as the app's dock takes: a list, and the icons held, stop there.
    static constexpr std::size_t kMaxApplications = 16384;
    // One icon's bytes: room for a detailed picture of 512 pixels a side (the dock shrinks what
    // it takes), so no icon a computer draws is refused; the bytes held in all are what bound
    // a server's many keys.
    static constexpr std::size_t kMaxIconBytes = 512u << 10;
    // All icons held: room for every application of a large computer, never the gigabytes a
    // server's icons of many keys would otherwise make; a new icon past it is refused.
    static constexpr std::size_t kMaxIconBytesHeld = 32u << 20;
    // No icon is decoded with a side above this, as in the app: the widget draws far less,
    // and the pixels of a larger picture are never taken.
    static constexpr int kMaxIconPixelSide = 1024;

    // An icon's picture; null, with a log line, for bytes that are no picture or too large a one.
    static pf::ImagePtr iconPicture(const pf::Data& bytes);

    // The items of the last application list, each its sub-fields.
    std::vector<std::vector<std::string>> appListData;
    // Icon data by application key, in the order the keys first arrived.
    std::vector<std::pair<std::string, pf::Data>> appIcons;

    const pf::Data* iconFor(std::string_view key) const;
    // The icon of the media application: the list may name it more than once, and the last
    // item naming it whose key has an icon is the one shown. Null when there is none.
    const pf::Data* mediaAppIcon() const;
    // Stores each icon under its key, in place of one held, within the bounds above (an icon
    // refused keeps the one held). Answers how many were refused, each kind in a log line.
    std::size_t setIcons(std::vector<std::pair<std::string, pf::Data>> icons);
};

// Counts a table of icons against the bounds above as icons are stored into it, one batch at
// a time; report() logs what it refused.
class IconBudget final {
public:
    IconBudget(std::size_t held, std::size_t heldBytes) : held_(held), heldBytes_(heldBytes) {}
    // Whether an icon of `bytes` may be held: under a new key, or in place of one of `replaced`.
    bool take(std::size_t bytes, std::optional<std::size_t> replaced);
    // One log line per kind of refusal; how many were refused.
    std::size_t report() const;

private:
    std::size_t held_;
    std::size_t heldBytes_;
    std::size_t tooLarge_ = 0;
    std::size_t pastCount_ = 0;
    std::size_t pastBytes_ = 0;
};

// "itunes" or "spotify", in any letter case.
bool isManagedProgram(const std::string& name);

} // namespace trevlin::widget
