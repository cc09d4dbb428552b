/*
 * Builds the end marker once, on first use, so comparing pointers recognises it.
 */
#include "quill/QuillTouchMoment.h"

namespace quill {

const std::shared_ptr<const QuillTouchMoment>& QuillTouchMoment::touchEnd() {
    static const std::shared_ptr<const QuillTouchMoment> marker(new QuillTouchMoment(EndMarker{}));
    return marker;
}

}  // namespace quill
