/*
 * Checks the 16-byte identifiers that FLUUID builds from a time, a sequence number, a process id
 * and a segment. Fixed inputs pin the bytes and their printed form, except for the sequence, which
 * changes from call to call and is compared only between two neighbouring identifiers.
 */
#include <gtest/gtest.h>

#include <set>

#include "Faultline/FLUUID.h"

namespace faultline {
namespace {

// One byte longer than the six an identifier takes, so the layout test also shows that the
// trailing 'g' is dropped.
const pf::Data kSegment{'a', 'b', 'c', 'd', 'e', 'f', 'g'};

TEST(FLUUIDTest, LaysOutTimeSequencePidAndSegmentBigEndian) {
    // 2026-12-13 17:00:00.250 UTC, pid 0x12345.
    auto id = FLUUID::make(kSegment, 1797181200.25, 0x12345);
    ASSERT_TRUE(id);
    const auto& b = id->data();
    // Four bytes of whole seconds, 1797181200 = 0x6b1ecf10, then two of milliseconds, 250 =
    // 0x00fa.
    EXPECT_EQ((std::vector<std::uint8_t>(b.begin(), b.begin() + 6)),
              (std::vector<std::uint8_t>{0x6b, 0x1e, 0xcf, 0x10, 0x00, 0xfa}));
    // Only the low 16 bits of the pid fit: 0x12345 becomes 0x2345.
    EXPECT_EQ(b[8], 0x23);
    EXPECT_EQ(b[9], 0x45);
    EXPECT_EQ(std::string(b.begin() + 10, b.end()), "abcdef");
}

TEST(FLUUIDTest, StringIsThirtyTwoUpperCaseHexDigitsGroupedTwelveFourFourTwelve) {
    auto id = FLUUID::make(kSegment, 1797181200.25, 0x12345);
    ASSERT_TRUE(id);
    const std::string text = id->stringValue();
    // The layout is kept as it has always been printed: 35 characters, not the 36 of the
    // canonical 8-4-4-4-12 form.
    ASSERT_EQ(text.size(), 35u);
    EXPECT_EQ(text.substr(0, 13), "6B1ECF1000FA-");
    // Skips characters 13 to 16, the sequence digits, whose value depends on earlier calls.
    EXPECT_EQ(text.substr(17), "-2345-616263646566");
    EXPECT_EQ(text[12], '-');
    EXPECT_EQ(text[17], '-');
    EXPECT_EQ(text[22], '-');
    for (char c : text) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << text;
}

TEST(FLUUIDTest, RefusesShortSegmentsAndTimesNotAfter1970) {
    EXPECT_FALSE(FLUUID::make(pf::Data{1, 2, 3, 4, 5}, 1797181200.0, 1));
    EXPECT_FALSE(FLUUID::make(pf::Data{}, 1797181200.0, 1));
    EXPECT_FALSE(FLUUID::make(kSegment, 0.0, 1));
    EXPECT_FALSE(FLUUID::make(kSegment, -5.0, 1));
    EXPECT_TRUE(FLUUID::make(pf::Data{1, 2, 3, 4, 5, 6}, 1.0, 1));
}

TEST(FLUUIDTest, IdentifiersOfTheSameMillisecondDifferInTheSequence) {
    auto first = FLUUID::make(kSegment, 1797181200.5, 7);
    auto second = FLUUID::make(kSegment, 1797181200.5, 7);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->stringValue(), second->stringValue());
    const unsigned a = first->data()[6] << 8 | first->data()[7];
    const unsigned b = second->data()[6] << 8 | second->data()[7];
    // The cast lets the sequence wrap from 0xffff to 0.
    EXPECT_EQ(static_cast<std::uint16_t>(a + 1), b);
    std::set<std::string> generated;
    for (int i = 0; i < 100; ++i) generated.insert(FLUUID::generateWithSegmentData(kSegment)->stringValue());
    EXPECT_EQ(generated.size(), 100u);
}

} // namespace
} // namespace faultline
