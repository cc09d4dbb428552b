#pragma once
// For a child process that shows a cost in memory: its heap may grow by no more than a bound
// from now on, so that an allocation past it fails (std::bad_alloc) where it was made.

#include <cstddef>

namespace pf::test {

// Lets this process's heap grow by no more than `bytes` from now on; false when it cannot.
bool limitHeapGrowth(std::size_t bytes);

} // namespace pf::test
