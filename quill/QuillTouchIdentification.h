#pragma once
// How the palm rejector classified a screen touch: 0 not yet, 1 the pen, 2 not the pen. The
// value lives as long as the touch: entries of touches that are gone are dropped as the table
// grows. Main thread only.

#include <cstdint>
#include <memory>

#include "platform/ui/Touch.h"

namespace quill {

enum QuillTouchIdentificationValue : std::uint32_t {
    QuillTouchUnclassified = 0,
    QuillTouchIsStylus = 1,
    QuillTouchIsNotStylus = 2,
};

struct QuillTouchIdentification {
    static std::uint32_t of(const pf::Touch& touch);
    static void set(const std::shared_ptr<pf::Touch>& touch, std::uint32_t value);
};

}  // namespace quill
