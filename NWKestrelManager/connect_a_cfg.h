#pragma once
// The configuration of hardware family A (revisions "A" to "C"): no base, and per device
// class 8 parameters written to characteristics of the pen service.

#include "NWKestrelManager/NWPenConfiguration.h"

namespace kestrel {

class connect_a_cfg final {
public:
    static NWPenConfiguration configuration();
};

} // namespace kestrel
