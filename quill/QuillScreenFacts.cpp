/*
 * Reads the interface orientation and the main screen's size afresh on each call, keeping no
 * state; the size comes out the same however the device is turned.
 */
#include "quill/QuillScreenFacts.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace quill {

long QuillScreenFacts::statusBarOrientation() {
    const auto app = pf::Application::sharedPtr();
    return app ? static_cast<long>(app->statusBarOrientation()) : 1L;
}

pf::Size QuillScreenFacts::windowSizeInPortrait() {
    const pf::Size size = pf::Screen::main().bounds().size;
    return {std::min(size.width, size.height), std::max(size.width, size.height)};
}

}  // namespace quill
