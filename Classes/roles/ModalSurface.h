#pragma once
// A surface the hub presents modally over itself (number pad, tablet, file browser, settings,
// news): it only needs the controller to present and dismiss. Main thread only.

#include <memory>

namespace pf {
class ViewController;
}

namespace trevlin {

class ModalSurface {
public:
    virtual ~ModalSurface() = default;

    virtual std::shared_ptr<pf::ViewController> viewController() = 0;
};

} // namespace trevlin
