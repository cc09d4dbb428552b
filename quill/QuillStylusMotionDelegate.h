#pragma once
// A second receiver of a pen's filtered acceleration, beside its link. Called on the pen's
// parsing queue, once per packet that carries acceleration.

namespace quill {

class QuillStylus;

class QuillStylusMotionDelegate {
public:
    virtual ~QuillStylusMotionDelegate() = default;
    virtual void quillStylusAccelerometerUpdate(QuillStylus& stylus, float x, float y, float z) = 0;
};

}  // namespace quill
