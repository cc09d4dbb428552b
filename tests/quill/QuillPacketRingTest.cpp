#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchItem.h"
#include "platform/dispatch/DispatchQueue.h"
#include "quill/QuillPacketRing.h"

namespace quill {
namespace {

pf::Data numbered(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

TEST(QuillPacketRing, KeepsOrderAndCutsAtTheSlotLength) {
    QuillPacketRing ring;
    const std::vector<pf::Data> pushed = {{1, 2, 3, 4}, {5}, pf::Data(30, 7)};
    for (const auto& packet : pushed) EXPECT_TRUE(ring.push(packet));
    pf::Data out;
    const std::vector<pf::Data> expected = {{1, 2, 3, 4}, {5}, pf::Data(QuillPacketRing::kSlotBytes, 7)};
    for (const auto& packet : expected) {
        ASSERT_TRUE(ring.pop(out));
        EXPECT_EQ(out, packet);
    }
    EXPECT_FALSE(ring.pop(out));
}

TEST(QuillPacketRing, FullRingDropsTheNewestAndCountsIt) {
    QuillPacketRing ring;
    for (std::uint32_t n = 0; n < QuillPacketRing::kSlots; ++n) ASSERT_TRUE(ring.push(numbered(n)));
    EXPECT_FALSE(ring.push(numbered(9999)));
    EXPECT_EQ(ring.droppedCount(), 1u);
    pf::Data out;
    for (std::uint32_t n = 0; n < QuillPacketRing::kSlots; ++n) {
        ASSERT_TRUE(ring.pop(out));
        ASSERT_EQ(out, numbered(n));
    }
    EXPECT_FALSE(ring.pop(out));
}

// A writer thread against a reader woken on a serial queue by one item, as the pen uses it:
// every packet arrives once, in order, with no wake-up lost between a drain's end and the
// next packet.
TEST(QuillPacketRing, WriterAndQueueDrainedReaderLoseNothing) {
    constexpr std::uint32_t kBatch = QuillPacketRing::kSlots / 2;
    constexpr std::uint32_t kPackets = kBatch * 80;
    const auto ring = std::make_shared<QuillPacketRing>();
    const auto queue = pf::DispatchQueue::create("test.quill.ring");
    auto received = std::make_shared<std::vector<pf::Data>>();
    std::counting_semaphore<kPackets> batchesRead(0);
    const auto drain = pf::DispatchItem::create([ring, received, &batchesRead] {
        pf::Data out;
        while (ring->pop(out)) {
            received->push_back(out);
            if (received->size() % kBatch == 0) batchesRead.release();
        }
    });
    bool inTime = true;
    std::thread writer([&] {
        // Half a ring at a time, each pushed while the reader still drains the one before it.
        for (std::uint32_t n = 0; n < kPackets && inTime; ++n) {
            if (n >= 2 * kBatch && n % kBatch == 0) inTime = batchesRead.try_acquire_for(std::chrono::seconds(20));
            if (ring->push(numbered(n))) queue->async(drain);
        }
    });
    writer.join();
    ASSERT_TRUE(inTime);
    ASSERT_TRUE(batchesRead.try_acquire_for(std::chrono::seconds(20)));
    ASSERT_TRUE(batchesRead.try_acquire_for(std::chrono::seconds(20)));
    queue->sync([] {});
    EXPECT_EQ(ring->droppedCount(), 0u);
    ASSERT_EQ(received->size(), kPackets);
    for (std::uint32_t n = 0; n < kPackets; ++n) ASSERT_EQ((*received)[n], numbered(n)) << n;
}

}  // namespace
}  // namespace quill
