/*
 * Pins down the byte layout of report fields: what the append functions add to a buffer, and what
 * the readers take back out of one. Most checks are tables that pair an input with its expected
 * result and a name printed on failure. Strings get two tables, one for where a long text is cut
 * and one for ill-formed UTF-8. The rest covers time differences and reads that would run past the
 * end.
 */
#include <gtest/gtest.h>

#include <functional>

#include "analytics/TallyProtocolData.h"
#include "platform/values/Exception.h"
#include "platform/values/Text.h"

namespace tally {
namespace {

using P = TallyProtocolData;

// The expected bytes are the added ones alone; the loop puts the byte already in the buffer in
// front of them.
struct EncodingCase {
    const char* name;
    std::function<void(pf::Data&)> append;
    pf::Data expected;
};

pf::Data repeat(std::size_t count, std::uint8_t byte) { return pf::Data(count, byte); }

pf::Data concat(pf::Data a, const pf::Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TallyProtocolDataTest, AppendsEveryFieldBigEndian) {
    const pf::Data bytes300 = repeat(300, 0xAB);
    // The tiny form has a one-byte length, so 300 goes out as 300 mod 256 = 44, and just 44 bytes
    // follow to keep length and content in step. For the timestamp, 1.5 s is 1500 ms, or 0x05DC.
    const std::vector<EncodingCase> cases = {
        {"boolean", [](pf::Data& d) { P::appendBoolean(true, d); }, {0x01}},
        {"byte", [](pf::Data& d) { P::appendByte(0xFE, d); }, {0xFE}},
        {"ushort 139", [](pf::Data& d) { P::appendUshort(139, d); }, {0x00, 0x8B}},
        {"int", [](pf::Data& d) { P::appendInt(0x01020304, d); }, {0x01, 0x02, 0x03, 0x04}},
        {"long -1", [](pf::Data& d) { P::appendLong(static_cast<std::uint64_t>(-1), d); }, repeat(8, 0xFF)},
        {"long", [](pf::Data& d) { P::appendLong(0x0102030405060708ull, d); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"float 1.0", [](pf::Data& d) { P::appendFloat(1.0f, d); }, {0x3F, 0x80, 0x00, 0x00}},
        {"double -2.0", [](pf::Data& d) { P::appendDouble(-2.0, d); }, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {"timestamp 1.5 s", [](pf::Data& d) { P::appendTimestamp(pf::Date::fromUnixTime(1.5), d); },
         {0, 0, 0, 0, 0, 0, 0x05, 0xDC}},
        {"no timestamp", [](pf::Data& d) { P::appendTimestamp(std::nullopt, d); }, repeat(8, 0)},
        {"empty string", [](pf::Data& d) { P::appendString("", d); }, {0x00, 0x00}},
        {"abc", [](pf::Data& d) { P::appendString("abc", d); }, {0x00, 0x03, 'a', 'b', 'c'}},
        {"tiny data of 300", [&](pf::Data& d) { P::appendTinyData(bytes300, d); }, concat({44}, repeat(44, 0xAB))},
        {"short data", [](pf::Data& d) { P::appendShortData({9, 8}, d); }, {0x00, 0x02, 9, 8}},
        {"large data", [](pf::Data& d) { P::appendLargeData({7}, d); }, {0, 0, 0, 1, 7}},
    };
    for (const auto& c : cases) {
        pf::Data data = {0x55};  // appends keep what is already there
        c.append(data);
        EXPECT_EQ(data, concat({0x55}, c.expected)) << c.name;
    }
}

TEST(TallyProtocolDataTest, StringsAreCutAt255UnitsWithoutSplittingAPair) {
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E: two UTF-16 units, four UTF-8 bytes
    struct Case {
        const char* name;
        std::string text;
        std::size_t bytes;
    };
    // The limit counts UTF-16 units, the length field counts bytes: 255 two-byte characters fit
    // and take 510 bytes. After 254 x the clef would end at unit 256, so the whole pair goes;
    // after 253 it ends at 255 and 253 + 4 = 257 bytes are written.
    const std::vector<Case> cases = {
        {"300 ASCII", std::string(300, 'x'), 255},
        {"255 two-byte characters", [] {
             std::string s;
             for (int i = 0; i < 255; ++i) s += "\xC3\xA9";
             return s;
         }(), 510},
        {"pair across the limit", std::string(254, 'x') + clef + "tail", 254},
        {"pair just inside", std::string(253, 'x') + clef + "tail", 257},
        {"exactly 255 units", std::string(255, 'y'), 255},
    };
    for (const auto& c : cases) {
        pf::Data data;
        P::appendString(c.text, data);
        ASSERT_GE(data.size(), 2u) << c.name;
        EXPECT_EQ((data[0] << 8) | data[1], static_cast<int>(c.bytes)) << c.name;
        EXPECT_EQ(data.size(), c.bytes + 2) << c.name;
        const std::string written(data.begin() + 2, data.end());
        EXPECT_EQ(written, c.text.substr(0, c.bytes)) << c.name;
        EXPECT_LE(pf::utf16Length(written), 255u) << c.name;
    }
}

// A report's strings are read as UTF-8: one ill-formed string (an origin, a launch option)
// would make every report that carries it unreadable.
TEST(TallyProtocolDataTest, StringsGoOutAsWellFormedUtf8) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    // Stray bytes become one replacement character apiece, and the 255-unit limit applies to the
    // result: 254 x and one replacement fill it, so the second is dropped. The literal before b is
    // split because a hex escape would otherwise take b as a further digit.
    const std::vector<Case> cases = {
        {"cut mid-character", "caf\xC3", "caf" + replacement},
        {"stray bytes", "a\xFF\xFE" "b", "a" + replacement + replacement + "b"},
        {"NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"ill-formed at the limit", std::string(254, 'x') + "\xFF\xFF", std::string(254, 'x') + replacement},
    };
    for (const auto& c : cases) {
        pf::Data data;
        P::appendString(c.text, data);
        ASSERT_GE(data.size(), 2u) << c.name;
        EXPECT_EQ(static_cast<std::size_t>((data[0] << 8) | data[1]), data.size() - 2) << c.name;
        EXPECT_EQ(std::string(data.begin() + 2, data.end()), c.written) << c.name;
    }
}

TEST(TallyProtocolDataTest, IntervalsAreWholeMillisecondsAndZeroWithoutADate) {
    const auto a = pf::Date::fromUnixTime(100.0);
    // Second argument minus first, so the order decides the sign; 1.2345 s gives 1234, without the
    // half millisecond.
    EXPECT_EQ(P::timeIntervalFrom(a, pf::Date::fromUnixTime(101.2345)), 1234);
    EXPECT_EQ(P::timeIntervalFrom(pf::Date::fromUnixTime(101.0), a), -1000);
    EXPECT_EQ(P::timeIntervalFrom(std::nullopt, a), 0);
    EXPECT_EQ(P::timeIntervalFrom(a, std::nullopt), 0);
}

TEST(TallyProtocolDataTest, ReadersRefuseFieldsPastTheEnd) {
    // At 0 the bytes 0xFFFE read as -2, and at 4 the bytes 0x8000 as -32768: 16-bit fields are
    // signed.
    const pf::Data data = {0xFF, 0xFE, 0x00, 0x01, 0x80, 0x00};
    EXPECT_EQ(P::getInt16FromData(data, 0), -2);
    EXPECT_EQ(P::getInt16FromData(data, 4), -32768);
    EXPECT_EQ(P::getInt32FromData(data, 2), 0x00018000);
    // One byte left, none left, and far past the end.
    for (const std::size_t index : {std::size_t{5}, std::size_t{6}, std::size_t{100}}) {
        EXPECT_THROW(P::getInt16FromData(data, index), pf::Exception) << index;
    }
    try {
        // Index 4 leaves two of the four bytes needed, and the message must name both length and
        // index.
        P::getInt32FromData(data, data.size() - 2);
        FAIL() << "read past the end";
    } catch (const pf::Exception& e) {
        EXPECT_EQ(e.name(), "Malformed data");
        EXPECT_EQ(e.reason(), "+[TallyProtocolData getInt32FromData:atIndex:]: data len=6, ix=4");
    }
}

} // namespace
} // namespace tally
