#pragma once
// The session identifier: 16 bytes that sort by time and stay distinct across processes and
// installations. Big-endian: seconds since 1970 (4), milliseconds of that second (2), a
// process-wide sequence number (2, first 1, wraps after 65535), the low 16 bits of the
// process id (2), the first six bytes of the segment data (6). A value; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/values/Data.h"

namespace faultline {

class FLUUID final {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // Nothing when the segment data is shorter than 6 bytes or the clock is not past 1970.
    static std::optional<FLUUID> generateWithSegmentData(const pf::Data& segment);
    // The same for a given time (seconds since 1970) and process id.
    static std::optional<FLUUID> make(const pf::Data& segment, double unixTime, std::uint32_t pid);

    const Bytes& data() const { return bytes_; }
    // 32 upper-case hex digits grouped 12-4-4-12: "5F3A1B2C03E7-0001-1A2B-616263646566".
    std::string stringValue() const;

private:
    explicit FLUUID(const Bytes& bytes) : bytes_(bytes) {}

    Bytes bytes_;
};

} // namespace faultline
