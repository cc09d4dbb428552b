#pragma once
// The touch side the facade drives: the palm rejector and the makers of its two recognizers
// (one per registered view, one for the key window). Each piece may be missing, and the facade
// then leaves that step out.

#include <functional>
#include <memory>

#include "quill/QuillPalmRejection.h"
#include "quill/QuillPenTouchRecognizer.h"
#include "quill/QuillPressRecognizer.h"
#include "quill/QuillPressToDisconnectGestureRecognizerDelegate.h"
#include "quill/QuillTouchGestureRecognizerDelegate.h"

namespace quill {

struct QuillTouchPipeline {
    using TouchRecognizerMaker =
        std::function<std::shared_ptr<QuillPenTouchRecognizer>(std::weak_ptr<QuillTouchGestureRecognizerDelegate>)>;
    using PressRecognizerMaker = std::function<std::shared_ptr<QuillPressRecognizer>(
        std::weak_ptr<QuillPressToDisconnectGestureRecognizerDelegate>)>;

    // What the shared facade starts with.
    static QuillTouchPipeline standard();

    std::shared_ptr<QuillPalmRejection> rejector;
    TouchRecognizerMaker makeTouchGestureRecognizer;
    PressRecognizerMaker makePressToDisconnectGestureRecognizer;
};

}  // namespace quill
