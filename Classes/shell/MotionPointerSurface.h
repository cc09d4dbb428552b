#pragma once
// The hub's view of the motion-pointer screen (main view type 1): its view replaces the
// trackpad, and motion capture runs only while it is shown. Main thread only.

#include <memory>

#include "platform/dispatch/Clock.h"

namespace pf {
class View;
}

namespace trevlin {

class MotionPointerSurface {
public:
    virtual ~MotionPointerSurface() = default;

    virtual std::shared_ptr<pf::View> view() = 0;
    virtual void startMotionCapture() = 0;
    virtual void stopMotionCapture() = 0;
    // Seconds between move records, and between accelerometer samples.
    virtual void setSamplingInterval(float seconds) = 0;
    virtual void setAccelerometerInterval(pf::TimeInterval seconds) = 0;
};

} // namespace trevlin
