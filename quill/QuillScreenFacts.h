#pragma once
// The screen facts the touch pipeline works with: the app's interface orientation (1 portrait,
// 2 upside down, 3 landscape right, 4 landscape left) and the window size held in portrait.
// Main thread only.

#include "platform/values/Geometry.h"

namespace quill {

struct QuillScreenFacts {
    // Portrait while no application runs.
    static long statusBarOrientation();
    // The main screen's size with the shorter side as width.
    static pf::Size windowSizeInPortrait();
};

}  // namespace quill
