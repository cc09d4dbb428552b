#pragma once
// Base of the plain settings screens: the model elements, the close button only where the
// screen was presented, and the appearance applied before every appearing. Main thread only.

#include "platform/ui/ViewController.h"
#include "quill/QuillModelController.h"

namespace quill {

class QuillViewController : public pf::ViewController, public QuillModelController {
public:
    pf::ViewController& modelViewController() override { return *this; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateViewWithAppearanceSettings() override;
};

}  // namespace quill
