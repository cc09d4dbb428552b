/*
 * Writes report fields at the end of a growing byte buffer and reads signed fields out of an
 * answer, both with the most significant byte first. Since the appenders write no tags, the order
 * of the calls is the layout of the report. Whole numbers share one shift loop, floating-point
 * values reach it as bit patterns, and variable-length fields are a count followed by the bytes.
 */
#include "analytics/TallyProtocolData.h"

#include <bit>
#include <cmath>

#include "platform/values/Exception.h"
#include "platform/values/Text.h"

namespace tally {

namespace {
// Goes from the top byte down: for the 16-bit value 0x1234 shift is 8 and then 0, which appends
// 0x12 and 0x34. shift is signed so that the loop can end below zero.
template <class T>
void appendBigEndian(T value, pf::Data& data) {
    for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8) {
        data.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

[[noreturn]] void malformed(const char* method, const pf::Data& data, std::size_t index) {
    throw pf::Exception(TallyProtocolData::kMalformedData,
                        pf::formatC("%s: data len=%lu, ix=%d", method, static_cast<unsigned long>(data.size()),
                                    static_cast<int>(index)));
}
} // namespace

void TallyProtocolData::appendBoolean(bool value, pf::Data& data) { data.push_back(value ? 1 : 0); }
void TallyProtocolData::appendByte(std::uint8_t value, pf::Data& data) { data.push_back(value); }
void TallyProtocolData::appendUshort(std::uint16_t value, pf::Data& data) { appendBigEndian(value, data); }
void TallyProtocolData::appendInt(std::uint32_t value, pf::Data& data) { appendBigEndian(value, data); }
void TallyProtocolData::appendLong(std::uint64_t value, pf::Data& data) { appendBigEndian(value, data); }

void TallyProtocolData::appendFloat(float value, pf::Data& data) {
    // The bits are kept as they are, where a numeric conversion would drop the fraction: 1.0f goes
    // out as 3F 80 00 00.
    appendBigEndian(std::bit_cast<std::uint32_t>(value), data);
}

void TallyProtocolData::appendDouble(double value, pf::Data& data) {
    appendBigEndian(std::bit_cast<std::uint64_t>(value), data);
}

void TallyProtocolData::appendTimestamp(const TallyDate& date, pf::Data& data) {
    appendLong(static_cast<std::uint64_t>(date ? millisSince1970(*date) : 0), data);
}

void TallyProtocolData::appendString(std::string_view text, pf::Data& data) {
    // The reader takes every string for UTF-8: an ill-formed one would cost it the report.
    std::string wellFormed;
    if (!pf::isValidUtf8(text)) {
        wellFormed = pf::decodeUtf8Lossy(text);
        // The view now points into wellFormed, which is declared outside this block so that it
        // outlives the insert below.
        text = wellFormed;
    }
    const std::string_view cut = limitStringLength(text);
    // 255 UTF-16 units take at most 765 bytes of UTF-8, so the count fits.
    appendUshort(static_cast<std::uint16_t>(cut.size()), data);
    data.insert(data.end(), cut.begin(), cut.end());
}

void TallyProtocolData::appendTinyData(const pf::Data& bytes, pf::Data& data) {
    // Length and content shrink together, so the reader stays in step: 300 bytes go out as length
    // 44 and the first 44 bytes, 256 bytes as length 0 alone.
    const std::size_t count = bytes.size() % 256;
    data.push_back(static_cast<std::uint8_t>(count));
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

void TallyProtocolData::appendShortData(const pf::Data& bytes, pf::Data& data) {
    appendUshort(static_cast<std::uint16_t>(bytes.size()), data);
    data.insert(data.end(), bytes.begin(), bytes.end());
}

void TallyProtocolData::appendLargeData(const pf::Data& bytes, pf::Data& data) {
    appendInt(static_cast<std::uint32_t>(bytes.size()), data);
    data.insert(data.end(), bytes.begin(), bytes.end());
}

std::string_view TallyProtocolData::limitStringLength(std::string_view text) {
    // Cutting mid-pair would leave half a character that UTF-8 cannot carry.
    return pf::utf16Prefix(text, kMaxStringUnits);
}

namespace {
// Whole milliseconds with the fraction dropped, taken from whole microseconds so that the
// rounding noise of a double near 1.7e9 s cannot turn 10.001 s into 10,000 ms.
std::int64_t millisFromSeconds(double seconds) { return std::llround(seconds * 1e6) / 1000; }
} // namespace

std::int64_t TallyProtocolData::millisSince1970(const pf::Date& date) { return millisFromSeconds(date.unixTime()); }

std::int64_t TallyProtocolData::timeIntervalFrom(const TallyDate& a, const TallyDate& b) {
    if (!a || !b) return 0;
    // Negative when b is the earlier date; callers that need a length clamp it.
    return millisFromSeconds(b->unixTime() - a->unixTime());
}

std::int16_t TallyProtocolData::getInt16FromData(const pf::Data& data, std::size_t index) {
    // The index is compared first because the subtraction is unsigned and would wrap for an index
    // past the end.
    if (index > data.size() || data.size() - index < 2) {
        malformed("+[TallyProtocolData getInt16FromData:atIndex:]", data, index);
    }
    // The cast restores the sign: FF FE is 65534 as an int and becomes -2.
    return static_cast<std::int16_t>((data[index] << 8) | data[index + 1]);
}

std::int32_t TallyProtocolData::getInt32FromData(const pf::Data& data, std::size_t index) {
    if (index > data.size() || data.size() - index < 4) {
        malformed("+[TallyProtocolData getInt32FromData:atIndex:]", data, index);
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | data[index + i];
    return static_cast<std::int32_t>(value);
}

} // namespace tally
