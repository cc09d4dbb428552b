/*
 * Runs the platform's own loading and appearing steps first, then settles the close button on
 * loading and the tint before each appearance.
 */
#include "quill/QuillViewController.h"

namespace quill {

void QuillViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    removeCloseButtonUnlessPresented();
}

void QuillViewController::viewWillAppear(bool animated) {
    pf::ViewController::viewWillAppear(animated);
    updateViewWithAppearanceSettings();
}

void QuillViewController::updateViewWithAppearanceSettings() { tintNavigationBar(); }

}  // namespace quill
