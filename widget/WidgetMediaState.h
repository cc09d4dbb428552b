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
    // Stores each icon under its key, in place of one held; a new key past kMaxApplications
    // is refused. Answers how many were refused.
    std::size_t setIcons(std::vector<std::pair<std::string, pf::Data>> icons);
};

// "itunes" or "spotify", in any letter case.
bool isManagedProgram(const std::string& name);

} // namespace trevlin::widget
