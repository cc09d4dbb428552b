#pragma once
// What the facade asks of the palm rejector: its switch, its smoothing settings, the host's
// delegate, the pen's tip events and pressure, and the screen touches of the registered views
// while a pen is connected. The rejector plugs in through QuillTouchPipeline. Main thread only.

#include <cstdint>
#include <memory>

#include "platform/ui/Responder.h"

namespace quill {

// The host's receiver of pen touches; declared with the pen touches.
class QuillPalmRejectionDelegate;

class QuillPalmRejection {
public:
    virtual ~QuillPalmRejection() = default;
    virtual void setRejectMode(bool on) = 0;
    virtual void setDelegate(std::weak_ptr<QuillPalmRejectionDelegate> delegate) = 0;
    virtual bool isLineSmoothingEnabled() const = 0;
    virtual void setLineSmoothingEnabled(bool on) = 0;
    virtual float lineSmoothingAmount() const = 0;
    // Already clamped to 0..1 by the facade.
    virtual void setLineSmoothingAmount(float amount) = 0;

    virtual void quillStylusPressed() = 0;
    virtual void quillStylusReleased() = 0;
    virtual void quillStylusDisconnected() = 0;

    // The pen's pressure as it stands when each batch below arrives (not before cancelled).
    virtual void setPressure(std::uint32_t pressure) = 0;
    virtual void touchesBegan(const pf::TouchSet& touches) = 0;
    virtual void touchesMoved(const pf::TouchSet& touches) = 0;
    virtual void touchesEnded(const pf::TouchSet& touches) = 0;
    virtual void touchesCancelled(const pf::TouchSet& touches) = 0;
};

}  // namespace quill
