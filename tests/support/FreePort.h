#pragma once
// A TCP port on loopback that nothing listened on a moment ago: for a peer that must be told
// its port before it starts (the cable's device port). Picked below the ports outgoing
// connections take; another listener may still take it meanwhile.

#include <cstdint>

namespace pf::test {

std::uint16_t freeLoopbackPort();

} // namespace pf::test
