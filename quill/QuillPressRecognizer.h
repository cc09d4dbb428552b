#pragma once
// The role of the recognizer the facade keeps on the key window while a pen is connected: it
// follows the pen's pressure and the touches down, and tells its disconnect delegate of a
// firm press held on nothing. Main thread only.

#include <cstdint>

#include "platform/ui/GestureRecognizer.h"

namespace quill {

class QuillPressRecognizer : public pf::GestureRecognizer {
public:
    // Every pressure the pen reports, and 0 when the application resigns or becomes active.
    virtual void reportPressure(std::uint32_t pressure) = 0;
};

}  // namespace quill
