// The pen's application-data index: its bytes, its checks and the slot a record gets.
#include <gtest/gtest.h>

#include "NWKestrelManager/NWPeripheral.h"

namespace kestrel {
namespace {

// Builds one eight-byte entry: the size with its low byte first, the slot, then a five-byte key of
// one repeated byte. entry(101, 163, 2) gives 65 00 A3 02 02 02 02 02 in hex.
pf::Data entry(std::uint16_t size, std::uint8_t nvid, std::uint8_t keyByte) {
    return {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), nvid, keyByte, keyByte, keyByte,
            keyByte, keyByte};
}

pf::Data join(std::initializer_list<pf::Data> parts) {
    pf::Data out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The cases sit on both sides of each limit: slots 162 and 191 pass while 161 and 192 fail, and a
// size of 100 passes while 101 fails. Nine bytes cannot be split into entries of eight. An empty
// index needs no rebuilding.
TEST(NWDataStoreIndex, Validity) {
    struct Case {
        const char* what;
        pf::Data index;
        bool invalid;
    } cases[] = {
        {"empty", {}, false},
        {"one record", entry(5, 162, 1), false},
        {"last slot", join({entry(100, 191, 1), entry(1, 162, 2)}), false},
        {"not whole entries", pf::Data(9, 0xA2), true},
        {"first entry in the index slot", entry(5, 161, 1), true},
        {"first entry 255", entry(5, 255, 1), true},
        {"second entry past the slots", join({entry(5, 162, 1), entry(5, 192, 2)}), true},
        {"second entry 0", join({entry(5, 162, 1), entry(5, 0, 2)}), true},
        {"a record longer than any", join({entry(5, 162, 1), entry(101, 163, 2)}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NWPeripheral::indexDataRequiresRebuilding(c.index), c.invalid);
    }
}

TEST(NWDataStoreIndex, BytesRoundTripAndScrub) {
    const pf::Data bytes = join({entry(5, 163, 1), entry(7, 162, 2), entry(9, 163, 3)});
    NWIndexDictionary index = NWPeripheral::dictionaryWithIndexData(bytes);
    // All three entries survive parsing although two name slot 163; dropping the duplicate is left
    // to the scrub. The bytes must also come back in their original order.
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(NWPeripheral::dataWithIndexDictionary(index), bytes);
    // A slot named twice keeps its first owner.
    NWPeripheral::scrubIndexDictionary(index);
    EXPECT_EQ(NWPeripheral::dataWithIndexDictionary(index), join({entry(5, 163, 1), entry(7, 162, 2)}));
    // Five bytes is the width of the key field in an entry.
    EXPECT_EQ(NWPeripheral::hashDataForIdentifier("TEAM1.com.example.paint").size(), 5u);
}

TEST(NWDataStoreIndex, SlotChoice) {
    const pf::Data newKey(5, 0xEE);
    NWIndexDictionary full;
    // Fills slots 162 to 191, the whole range. The keys repeat the bytes 0 to 29, so none equals
    // newKey and no entry can be reused; the expected answer is then 0, which is no valid slot.
    for (int i = 0; i < 30; ++i) full.emplace_back(pf::Data(5, static_cast<std::uint8_t>(i)), NWIndexEntry{static_cast<std::uint8_t>(162 + i), 1});
    struct Case {
        const char* what;
        NWIndexDictionary index;
        pf::Data key;
        std::uint8_t nvid;
    } cases[] = {
        {"empty index", {}, newKey, 162},
        {"own slot", NWPeripheral::dictionaryWithIndexData(join({entry(1, 170, 0xEE)})), newKey, 170},
        {"lowest free", NWPeripheral::dictionaryWithIndexData(join({entry(1, 162, 1), entry(1, 164, 2)})), newKey, 163},
        {"all taken", full, newKey, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A key already in the index keeps its slot, 170 here, even though 162 is free. With 162
        // and 164 taken, a new key gets the gap at 163 rather than 165.
        EXPECT_EQ(NWPeripheral::findNVIDWithIndexDictionary(c.index, c.key), c.nvid);
    }
}

} // namespace
} // namespace kestrel
