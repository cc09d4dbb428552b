#pragma once
// What the facade asks of the palm rejector (the touch pipeline's next stage): its switch and
// the pen's tip events. The rejector plugs in through QuillStylusManager::setPalmRejector.

namespace quill {

class QuillPalmRejection {
public:
    virtual ~QuillPalmRejection() = default;
    virtual void setRejectMode(bool on) = 0;
    virtual void quillStylusPressed() = 0;
    virtual void quillStylusReleased() = 0;
    virtual void quillStylusDisconnected() = 0;
};

}  // namespace quill
