#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory/ResidentHeap.h"
#include "tests/support/HugePages.h"

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace pf {
namespace {

constexpr std::size_t kSpan = ResidentHeap::kSpan;
constexpr std::size_t kPage = 4096;

// Four spans of private memory with a line of their own in /proc/self/maps: fenced by
// inaccessible pages, so no neighbour merges with them.
class FencedSpans {
public:
    FencedSpans() {
        reserved_ = ::mmap(nullptr, kReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved_ == MAP_FAILED) return;
        const auto aligned = (reinterpret_cast<std::uintptr_t>(reserved_) + 2 * kSpan) & ~(kSpan - 1);
        start_ = reinterpret_cast<char*>(aligned);
        if (::mprotect(start_, kSpans * kSpan, PROT_READ | PROT_WRITE) != 0) start_ = nullptr;
    }
    ~FencedSpans() {
        if (reserved_ != MAP_FAILED) ::munmap(reserved_, kReserved);
    }
    char* span(std::size_t i) const { return start_ + i * kSpan; }
    bool usable() const { return start_ != nullptr; }

    // A field of this mapping's entry in /proc/self/smaps, in kB.
    long smapsField(const std::string& field) const {
        std::ifstream smaps("/proc/self/smaps");
        std::ostringstream head;
        head << std::hex << reinterpret_cast<std::uintptr_t>(start_) << '-';
        bool inside = false;
        for (std::string line; std::getline(smaps, line);) {
            if (line.find('-') != std::string::npos && line.find(' ') > line.find('-')) {
                inside = line.rfind(head.str(), 0) == 0;
            } else if (inside && line.rfind(field + ":", 0) == 0) {
                return std::stol(line.substr(field.size() + 1));
            }
        }
        return -1;
    }

    static constexpr std::size_t kSpans = 4;

private:
    static constexpr std::size_t kReserved = (kSpans + 4) * kSpan;
    void* reserved_ = MAP_FAILED;
    char* start_ = nullptr;
};

void touchPages(char* span, std::size_t every) {
    for (std::size_t at = 0; at < kSpan; at += every * kPage) span[at] = 1;
}

// Spans resident in full, or but for a few pages, go onto huge pages; spans mostly untouched
// are left as they are, so nothing resident grows by more than the pages allowed absent.
TEST(ResidentHeapTest, MovesOnlySpansResidentInFull) {
    if (!test::kernelMovesMemoryOntoHugePages()) GTEST_SKIP() << "this kernel does not move memory onto huge pages";
    FencedSpans spans;
    ASSERT_TRUE(spans.usable());
    touchPages(spans.span(0), 1);  // all of it
    touchPages(spans.span(1), 1);  // all but the pages allowed absent
    ASSERT_EQ(::madvise(spans.span(1), ResidentHeap::kMissingPagesAllowed * kPage, MADV_DONTNEED), 0);
    touchPages(spans.span(2), 16);  // a sixteenth; the last span untouched
    ASSERT_EQ(spans.smapsField("AnonHugePages"), 0);
    const long residentBefore = spans.smapsField("Rss");

    EXPECT_GE(ResidentHeap::settle(), 2 * kSpan);

    EXPECT_EQ(spans.smapsField("AnonHugePages"), long(2 * kSpan / 1024));
    EXPECT_LE(spans.smapsField("Rss") - residentBefore, long(ResidentHeap::kMissingPagesAllowed * kPage / 1024));
}

// A mapping marked never to be on huge pages (as a sanitizer marks its shadow) is passed
// over; the mappings after it still move.
TEST(ResidentHeapTest, AMappingThatRefusesHugePagesLeavesTheOthersToMove) {
    if (!test::kernelMovesMemoryOntoHugePages()) GTEST_SKIP() << "this kernel does not move memory onto huge pages";
    FencedSpans one;
    FencedSpans other;
    ASSERT_TRUE(one.usable() && other.usable());
    // The first in the maps refuses.
    FencedSpans& refusing = one.span(0) < other.span(0) ? one : other;
    FencedSpans& taking = &refusing == &one ? other : one;
    ASSERT_EQ(::madvise(refusing.span(0), FencedSpans::kSpans * kSpan, MADV_NOHUGEPAGE), 0);
    touchPages(refusing.span(0), 1);
    touchPages(taking.span(0), 1);

    ResidentHeap::settle();

    EXPECT_EQ(refusing.smapsField("AnonHugePages"), 0);
    EXPECT_EQ(taking.smapsField("AnonHugePages"), long(kSpan / 1024));
}

// The heap the allocator grows: a few megabytes of small blocks in use end up on huge pages.
TEST(ResidentHeapTest, TheAllocatorsBlocksInUseEndUpOnHugePages) {
    if (!test::kernelMovesMemoryOntoHugePages()) GTEST_SKIP() << "this kernel does not move memory onto huge pages";
    constexpr std::size_t kBlocks = 4096;
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::make_unique<char[]>(kPage));
        std::memset(blocks.back().get(), 1, kPage);
    }
    const long before = test::anonHugePagesKb(::getpid());
    EXPECT_GE(ResidentHeap::settle(), 2 * kSpan);
    EXPECT_GE(test::anonHugePagesKb(::getpid()) - before, long(kSpan / 1024));
}

} // namespace
} // namespace pf
