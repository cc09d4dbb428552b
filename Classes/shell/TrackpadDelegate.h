#pragma once
// What the trackpad asks of the screen that owns it: the hub turns moves, scrolls and
// button presses into records (with the keyboard toolbar's modifiers) and plays the sounds
// when the user has them on. Zoom, scroll tap, gestures and the three-finger drag do not
// pass through here: the trackpad sends them to the protocol handler itself.
// Main thread only.

#include <string>

#include "platform/values/Geometry.h"

namespace trevlin {

class TrackpadDelegate {
public:
    virtual ~TrackpadDelegate() = default;

    // One pointer move by `delta` points since the last move sent.
    virtual void trackpadDidMouseMovePoint(pf::Point delta) = 0;
    virtual void trackpadDidScrollX(int x, int y) = 0;
    virtual void trackpadDidClickDown(bool down, bool isLeft) = 0;
    // Whether any highlighted finger is on the pad.
    virtual void hasTrackpadTouches(bool touching) = 0;

    virtual void playMouseButtonSoundDown(bool down) = 0;
    virtual void playMouseScrollSound() = 0;
    virtual void playSound(const std::string& name) = 0;
};

} // namespace trevlin
