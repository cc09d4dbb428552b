#include "platform/memory/ResidentHeap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Log.h"

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace pf {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPagesPerSpan = ResidentHeap::kSpan / kPage;
constexpr double kQuietSeconds = 1.0;
constexpr const char* kSettleName = "settleResidentHeap";

struct Region {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

// A line of /proc/self/maps naming private, anonymous, writable memory: the heap, the
// allocator's other arenas, thread stacks. Named mappings ([stack], [vvar], files) are not.
bool anonymousRegion(const char* line, Region& region) {
    char perms[5] = {};
    unsigned long long inode = 0;
    int nameAt = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*x %*s %llu %n", &region.start, &region.end, perms,
                    &inode, &nameAt) < 4) {
        return false;
    }
    if (std::strcmp(perms, "rw-p") != 0 || inode != 0) return false;
    const char* name = line + nameAt;
    return *name == '\n' || *name == '\0' || std::strncmp(name, "[heap]", 6) == 0;
}

bool residentInFull(std::uintptr_t span) {
    std::array<unsigned char, kPagesPerSpan> pages{};
    if (::mincore(reinterpret_cast<void*>(span), ResidentHeap::kSpan, pages.data()) != 0) return false;
    const auto absent = std::count_if(pages.begin(), pages.end(), [](unsigned char page) { return !(page & 1); });
    return std::size_t(absent) <= ResidentHeap::kMissingPagesAllowed;
}

} // namespace

std::size_t ResidentHeap::settle() {
    const std::unique_ptr<FILE, int (*)(FILE*)> maps(std::fopen("/proc/self/maps", "re"), &std::fclose);
    if (!maps) return 0;
    // A mapping larger than the machine's memory is a reservation (a sanitizer's shadow), not
    // a heap: walking its spans would take seconds.
    const auto physical = std::uintptr_t(::sysconf(_SC_PHYS_PAGES)) * std::uintptr_t(::sysconf(_SC_PAGESIZE));
    std::size_t moved = 0;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), int(line.size()), maps.get())) {
        Region region;
        if (!anonymousRegion(line.data(), region) || region.end - region.start > physical) continue;
        for (std::uintptr_t span = (region.start + kSpan - 1) & ~(kSpan - 1); span + kSpan <= region.end;
             span += kSpan) {
            if (!residentInFull(span)) continue;
            if (::madvise(reinterpret_cast<void*>(span), kSpan, MADV_COLLAPSE) == 0) {
                moved += kSpan;
            } else if (errno == EINVAL) {
                // Not for this mapping (marked never to be on huge pages, as a sanitizer's
                // shadow is), or not on this kernel: the next mapping may still be.
                break;
            }
            // Otherwise (busy, no huge page free) the span stays as it is.
        }
    }
    return moved;
}

void ResidentHeap::settleSoon() {
    // Never destroyed: a call at exit still finds it.
    static const auto& token = *new std::shared_ptr<char>(std::make_shared<char>());
    auto& loop = RunLoop::main();
    loop.cancelPerforms(token.get(), kSettleName);
    loop.performAfter(kQuietSeconds, std::weak_ptr<char>(token), kSettleName, [] {
        DispatchQueue::getGlobalQueue(DispatchPriority::Background)->async([] {
            const std::size_t moved = settle();
            logf(LogLevel::Info, "Resident heap: %zu MB on huge pages", moved >> 20);
        });
    });
}

} // namespace pf
