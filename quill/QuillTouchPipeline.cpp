/*
 * Takes the shared facade's touch pieces from the one shared palm rejector.
 */
#include "quill/QuillTouchPipeline.h"

#include "quill/QuillPalmRejector.h"

namespace quill {

QuillTouchPipeline QuillTouchPipeline::standard() { return QuillPalmRejector::sharedInstance()->touchPipeline(); }

}  // namespace quill
