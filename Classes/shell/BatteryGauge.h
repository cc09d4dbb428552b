#pragma once
// The hub's view of the battery bar at the screen's edge. Main thread only.

#include <memory>

namespace pf {
class View;
}

namespace trevlin {

class BatteryGauge {
public:
    virtual ~BatteryGauge() = default;

    virtual std::shared_ptr<pf::View> view() = 0;
};

} // namespace trevlin
