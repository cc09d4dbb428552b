#pragma once
// The role of the recognizer the facade puts on each registered view: it watches every touch
// without taking part in arbitration and hands each batch to its delegate. The facade finds
// its own recognizers on a view by this type. Main thread only.

#include <cstdint>

#include "platform/ui/GestureRecognizer.h"

namespace quill {

class QuillPenTouchRecognizer : public pf::GestureRecognizer {
public:
    virtual void setPressure(std::uint32_t pressure) = 0;
};

}  // namespace quill
