#pragma once
// What the host receives from the palm rejector: pen touches only (one per set in reject
// mode; one per screen touch of the batch with reject mode off) and suggestions to turn its
// own gestures off while the pen writes and on again after. Main thread.

#include <memory>
#include <vector>

namespace quill {

class QuillTouch;
using QuillTouchSet = std::vector<std::shared_ptr<QuillTouch>>;

class QuillPalmRejectionDelegate {
public:
    virtual ~QuillPalmRejectionDelegate() = default;
    virtual void quillStylusTouchBegan(const QuillTouchSet& touches) = 0;
    virtual void quillStylusTouchMoved(const QuillTouchSet& touches) = 0;
    virtual void quillStylusTouchEnded(const QuillTouchSet& touches) = 0;
    virtual void quillStylusTouchCancelled(const QuillTouchSet& touches) = 0;
    virtual void quillSuggestsToDisableGestures() = 0;
    virtual void quillSuggestsToEnableGestures() = 0;
};

}  // namespace quill
