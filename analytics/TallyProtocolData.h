#pragma once
// The field encodings of the analytics report: appenders that grow a byte buffer with
// big-endian fields, readers of 16- and 32-bit fields of a server answer, and the
// millisecond interval between two dates that every time field is measured in.
// Stateless; every call is thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/values/Data.h"
#include "platform/values/Value.h"

namespace tally {

// A moment, or nothing ("no date"), as the report's timestamps take it.
using TallyDate = std::optional<pf::Date>;

class TallyProtocolData final {
public:
    TallyProtocolData() = delete;

    static constexpr const char* kMalformedData = "Malformed data";
    // Strings are cut to this many UTF-16 units before encoding.
    static constexpr std::size_t kMaxStringUnits = 255;

    static void appendBoolean(bool value, pf::Data& data);
    static void appendByte(std::uint8_t value, pf::Data& data);
    static void appendUshort(std::uint16_t value, pf::Data& data);
    static void appendInt(std::uint32_t value, pf::Data& data);
    static void appendLong(std::uint64_t value, pf::Data& data);
    static void appendFloat(float value, pf::Data& data);
    static void appendDouble(double value, pf::Data& data);
    // Milliseconds since 1970, fraction dropped; no date gives 0.
    static void appendTimestamp(const TallyDate& date, pf::Data& data);
    // uint16 UTF-8 byte count, then the bytes of the text cut by limitStringLength(); an
    // ill-formed part of the text goes out as U+FFFD.
    static void appendString(std::string_view text, pf::Data& data);
    // One length byte (modulo 256), then that many bytes.
    static void appendTinyData(const pf::Data& bytes, pf::Data& data);
    // uint16 length and the bytes; callers keep to 65,535 bytes.
    static void appendShortData(const pf::Data& bytes, pf::Data& data);
    static void appendLargeData(const pf::Data& bytes, pf::Data& data);

    // At most 255 UTF-16 units, cut where no surrogate pair is split.
    static std::string_view limitStringLength(std::string_view text);

    // Milliseconds from a to b, fraction dropped; 0 when either is missing.
    static std::int64_t timeIntervalFrom(const TallyDate& a, const TallyDate& b);
    static std::int64_t millisSince1970(const pf::Date& date);

    // The signed big-endian field at `index`; throws pf::Exception named kMalformedData when
    // it does not lie wholly inside the bytes.
    static std::int16_t getInt16FromData(const pf::Data& data, std::size_t index);
    static std::int32_t getInt32FromData(const pf::Data& data, std::size_t index);
};

} // namespace tally
