#pragma once
// How long a test waits on a peer in another process (the air, a pen or desktop simulator,
// the report server: all Python) before giving up. A loaded machine can stall such a process
// for many seconds; waiting long costs nothing when things work, since every wait ends as
// soon as what it waits for comes.

#include <chrono>

namespace pf::test {

inline constexpr std::chrono::milliseconds kPeerWait{60000};

} // namespace pf::test
