#pragma once
// The media panel's role towards the protocol handler: what the computer's player plays.
// Both calls are optional. Held weakly by the handler; main thread only.

#include <optional>
#include <string>

#include "platform/values/Data.h"

namespace trevlin {

class MediaViewDelegate {
public:
    virtual ~MediaViewDelegate() = default;

    // Duration and position in seconds; the position was current at the handler's
    // trackPositionCaptureTime(), so the panel can advance it itself while playing.
    virtual void gotTrackName(const std::string& name, int number, float duration, float position,
                              bool isPlaying) {
        (void)name;
        (void)number;
        (void)duration;
        (void)position;
        (void)isPlaying;
    }
    // The artwork's bytes as received: nothing when no file came, and not necessarily an
    // image when the file was still not one after the last try.
    virtual void gotAlbumName(const std::string& album, const std::string& artist,
                              const std::optional<pf::Data>& artworkFileData) {
        (void)album;
        (void)artist;
        (void)artworkFileData;
    }
};

} // namespace trevlin
