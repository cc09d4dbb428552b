/*
 * Reads the current data size from procfs and sets RLIMIT_DATA to it plus the allowance.
 */
#include "tests/support/HeapLimit.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace pf::test {

bool limitHeapGrowth(std::size_t bytes) {
    std::ifstream status("/proc/self/status");
    long dataKiB = -1;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmData:", 0) == 0) dataKiB = std::atol(line.c_str() + 7);
    }
    if (dataKiB <= 0) return false;
    rlimit bound{};
    // VmData counts KiB: 1000 with bytes = 4096 gives 1028096. The hard limit drops too.
    bound.rlim_cur = bound.rlim_max = static_cast<rlim_t>(dataKiB) * 1024 + bytes;
    return ::setrlimit(RLIMIT_DATA, &bound) == 0;
}

} // namespace pf::test
