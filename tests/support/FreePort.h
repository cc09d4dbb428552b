#pragma once
// A TCP port on loopback that nothing listened on a moment ago: for a peer that must be told
// its port before it starts (the cable's device port). Another process may take it meanwhile.

#include <cstdint>

namespace pf::test {

std::uint16_t freeLoopbackPort();

} // namespace pf::test
