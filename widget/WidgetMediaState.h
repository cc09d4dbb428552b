#pragma once
// What the widget knows of the computer's media: the applications, the one in front, the
// media application, the track now playing and its album. Filled by the command client from
// the server's records, read by the panel. Main thread only.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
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
    // The items of the last application list, as text (sub-fields joined by 0x1F).
    std::vector<std::string> appListData;
    // Icon data by application key, in the order the keys first arrived.
    std::vector<std::pair<std::string, pf::Data>> appIcons;

    const pf::Data* iconFor(const std::string& key) const;
    void setIcon(const std::string& key, pf::Data data);
};

// "itunes" or "spotify", in any letter case.
bool isManagedProgram(const std::string& name);

} // namespace trevlin::widget
