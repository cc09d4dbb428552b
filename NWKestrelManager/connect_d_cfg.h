#pragma once
// The configuration of hardware family D (revisions "D" to "G"): a base of 21 parameters and
// a complete profile of 20 per device class, preset first.

#include "NWKestrelManager/NWPenConfiguration.h"

namespace kestrel {

class connect_d_cfg final {
public:
    static NWPenConfiguration configuration();
};

} // namespace kestrel
