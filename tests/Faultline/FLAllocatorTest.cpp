/*
 * Checks the allocator's contract from outside: aligned blocks from two page-sized regions, guards
 * around them, a fallback to malloc, and write protection of the read-only region. Ownership tells
 * a region's block from a fallback block, and the exact stderr text tells which reason caused the
 * fallback. Forbidden writes are made inside death tests, which run them in a child process, so
 * the test itself survives the fault.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Faultline/FLAllocator.h"

namespace faultline {
namespace {

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % FLAllocator::kAlignment == 0; }

TEST(FLAllocatorTest, EveryBlockIsSixteenByteAlignedInsideItsRegion) {
    FLAllocator* allocator = FLAllocator::create(4096, 4096);
    ASSERT_NE(allocator, nullptr);
    for (int region : {FLAllocator::Writable, FLAllocator::ReadOnly}) {
        // Even rounded up to multiples of 16 these sizes add up to 240 bytes, so both regions hold
        // them all without falling back.
        for (std::size_t size : {1u, 7u, 8u, 17u, 33u, 100u}) {
            void* block = FLAllocator::allocate(allocator, size, region);
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(aligned(block)) << "region " << region << " size " << size;
            EXPECT_TRUE(allocator->owns(block));
            // Filling the block shows that its full size is writable, in the read-only region too
            // as long as protect() has not been called.
            std::memset(block, 0xab, size);
        }
    }
    // 2 names neither region, and such a request yields null instead of a malloc block.
    EXPECT_EQ(FLAllocator::allocate(allocator, 8, 2), nullptr);
}

TEST(FLAllocatorTest, RegionsAreWholePagesOfTheRealPageSizeBetweenGuards) {
    const std::size_t page = FLAllocator::pageSize();
    // One byte less than a page is the largest request that still gets a single page; asking for a
    // full page would give two and move the guard.
    FLAllocator* allocator = FLAllocator::create(page - 1, 16);
    ASSERT_NE(allocator, nullptr);
    // n bytes get page * (n / page + 1): here exactly one page, used up by one block.
    auto* whole = static_cast<char*>(FLAllocator::allocate(allocator, page, FLAllocator::Writable));
    ASSERT_TRUE(allocator->owns(whole));
    whole[0] = 1;
    whole[page - 1] = 1;
    EXPECT_FALSE(allocator->owns(whole + page));
    // Volatile keeps the compiler from dropping a store whose result is never read. The empty
    // pattern accepts whatever the dying child prints.
    EXPECT_DEATH(static_cast<volatile char*>(whole)[page] = 1, "");
    // The block fills the region from its start, so the byte before it already lies in the leading
    // guard.
    EXPECT_DEATH(static_cast<volatile char*>(whole)[-1] = 1, "");
}

TEST(FLAllocatorTest, ExhaustedMissingOrProtectedAllocatorsFallBackToMalloc) {
    struct Case {
        const char* name;
        bool exhaust;
        bool protect;
        bool missing;
        const char* message;
    };
    const Case cases[] = {
        {"exhausted", true, false, false, "[Allocator] Unable to allocate sufficient memory, falling back to malloc\n"},
        {"protected", false, true, false, "[Allocator] Allocator already protected, falling back to malloc\n"},
        {"missing", false, false, true, "[Allocator] Allocator invalid, falling back to malloc\n"},
    };
    for (const auto& c : cases) {
        FLAllocator* allocator = c.missing ? nullptr : FLAllocator::create(16, 16);
        // The request for 16 bytes got one whole page, so a block of page size is needed to use it
        // up. This happens before stderr is captured, which leaves only the tested call's message
        // to compare.
        if (c.exhaust) FLAllocator::allocate(allocator, FLAllocator::pageSize(), FLAllocator::Writable);
        // The region still has room here, so protection alone must cause the fallback.
        if (c.protect) {
            ASSERT_TRUE(allocator->protect());
        }
        testing::internal::CaptureStderr();
        constexpr std::size_t kSize = 200;
        void* block = FLAllocator::allocate(allocator, kSize, FLAllocator::Writable);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
        ASSERT_NE(block, nullptr) << c.name;
        EXPECT_TRUE(aligned(block)) << c.name;
        if (allocator != nullptr) {
            EXPECT_FALSE(allocator->owns(block)) << c.name;
        }
        // The context placed in such a block counts on zeros, as a fresh mapping holds.
        const auto* bytes = static_cast<const unsigned char*>(block);
        EXPECT_EQ(std::count(bytes, bytes + kSize, 0), static_cast<long>(kSize)) << c.name;
        std::memset(block, 0, kSize);
        // Valid only because the fallback block comes from malloc; a block inside a region must
        // not be freed this way.
        std::free(block);
    }
}

TEST(FLAllocatorTest, ProtectMakesTheReadOnlyRegionReadOnlyOnce) {
    FLAllocator* allocator = FLAllocator::create(64, 64);
    ASSERT_NE(allocator, nullptr);
    auto* fixed = static_cast<char*>(FLAllocator::allocate(allocator, 32, FLAllocator::ReadOnly));
    auto* live = static_cast<char*>(FLAllocator::allocate(allocator, 32, FLAllocator::Writable));
    // Written before protect(), since the same region refuses writes afterwards; the text must
    // still be readable then.
    std::strcpy(fixed, "kept");
    EXPECT_FALSE(allocator->isProtected());
    EXPECT_TRUE(allocator->protect());
    // A repeated call must report success again and change nothing.
    EXPECT_TRUE(allocator->protect());
    EXPECT_TRUE(allocator->isProtected());
    EXPECT_STREQ(fixed, "kept");
    live[0] = 'w';  // the writable region stays writable
    EXPECT_DEATH(static_cast<volatile char*>(fixed)[0] = 'x', "");
}

} // namespace
} // namespace faultline
