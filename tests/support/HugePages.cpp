/*
 * Tests by trial whether madvise can collapse a 2 MiB span onto a huge page, and reads a process's
 * huge-page total from smaps_rollup.
 */
#include "tests/support/HugePages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace pf::test {

bool kernelMovesMemoryOntoHugePages() {
    constexpr std::size_t kSpan = std::size_t{2} << 20;
    void* reserved = ::mmap(nullptr, 2 * kSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) return false;
    // Rounds up to a 2 MiB boundary, 0x201000 to 0x400000; reserving twice the span leaves room
    // for it.
    auto* span = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(reserved) + kSpan - 1) & ~(kSpan - 1));
    // Writing gives the span real pages to collapse.
    std::memset(span, 1, kSpan);
    const bool moved = ::madvise(span, kSpan, MADV_COLLAPSE) == 0;
    ::munmap(reserved, 2 * kSpan);
    return moved;
}

long anonHugePagesKb(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    const std::string field = "AnonHugePages:";
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    // Unreadable or field absent, unlike a reported 0.
    return -1;
}

} // namespace pf::test
