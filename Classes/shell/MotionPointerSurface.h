#pragma once
// The hub's view of the motion-pointer screen (main view type 1): its view replaces the
// trackpad, and motion capture runs only while it is shown with the app in the front (the hub
// stops it at the background and starts it again at the return). Main thread only.

#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

namespace pf {
class View;
}

namespace trevlin {

// What the motion screen asks of the hub: the toolbar's modifiers for its clicks, scrolls and
// moves, and the button sounds. Held weakly.
class MotionPointerHost {
public:
    virtual ~MotionPointerHost() = default;
    virtual std::string getModifierString() const = 0;
    virtual void playMouseButtonSoundDown(bool down) = 0;
    virtual void playMouseTriggerSoundDown(bool down) = 0;
    virtual void playMouseScrollSound() = 0;
};

class MotionPointerSurface {
public:
    virtual ~MotionPointerSurface() = default;

    virtual std::shared_ptr<pf::View> view() = 0;
    virtual void startMotionCapture() = 0;
    virtual void stopMotionCapture() = 0;
    virtual bool isCapturingMotion() const = 0;
    // Seconds between move records, and between accelerometer samples.
    virtual void setSamplingInterval(float seconds) = 0;
    virtual void setAccelerometerInterval(pf::TimeInterval seconds) = 0;
    // The height kept free below it for a keyboard surface.
    virtual void setBottomViewHeight(double height) = 0;
};

} // namespace trevlin
