#pragma once
// The media panel the module holder hands the hub: the hub shows it over the trackpad, fades
// it while the pad is touched, lays it out and clears it when the link goes. Main thread only.

#include <memory>

namespace pf {
class View;
}

namespace trevlin {

class MediaInfoPanel {
public:
    virtual ~MediaInfoPanel() = default;

    virtual std::shared_ptr<pf::View> view() = 0;
    virtual void cleanUp() = 0;
    virtual void layoutView() = 0;
};

} // namespace trevlin
