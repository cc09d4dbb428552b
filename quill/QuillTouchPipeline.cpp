#include "quill/QuillTouchPipeline.h"

namespace quill {

QuillTouchPipeline QuillTouchPipeline::standard() { return {}; }

}  // namespace quill
