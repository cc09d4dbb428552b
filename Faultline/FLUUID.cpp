/*
 * Builds a 16-byte identifier from the clock, a shared atomic counter, the process id and
 * caller-supplied bytes, and prints it as hex. One helper packs integers into the array and its
 * counterpart reads them back for printing, so both must agree on offsets and widths.
 */
#include "Faultline/FLUUID.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace faultline {
namespace {

std::atomic<std::uint16_t> sequence{0};

// Writes the highest byte first: 0x1234 with width 2 stores 0x12, then 0x34. Bits above the width
// are dropped.
void putBigEndian(FLUUID::Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

std::uint64_t bigEndian(const FLUUID::Bytes& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
    return value;
}

} // namespace

std::optional<FLUUID> FLUUID::generateWithSegmentData(const pf::Data& segment) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return make(segment, now, static_cast<std::uint32_t>(::getpid()));
}

std::optional<FLUUID> FLUUID::make(const pf::Data& segment, double unixTime, std::uint32_t pid) {
    // Written as a negated comparison so that NaN is rejected too.
    if (segment.size() < 6 || !(unixTime > 0)) return std::nullopt;
    const double seconds = std::floor(unixTime);
    Bytes bytes{};
    putBigEndian(bytes, 0, static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds)), 4);
    // The fraction is below 1, so this gives 0 to 999, cut and not rounded: 1.75 gives 750.
    putBigEndian(bytes, 4, static_cast<std::uint64_t>((unixTime - seconds) * 1000), 2);
    // fetch_add returns the value before the increment, hence the second 1. The cast turns 65536
    // into 0.
    putBigEndian(bytes, 6, static_cast<std::uint16_t>(sequence.fetch_add(1) + 1), 2);
    putBigEndian(bytes, 8, pid & 0xffff, 2);
    for (std::size_t i = 0; i < 6; ++i) bytes[10 + i] = segment[i];
    return FLUUID(bytes);
}

std::string FLUUID::stringValue() const {
    char text[40];
    // The text takes 35 characters and a terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "%08llX%04llX-%04llX-%04llX-%08llX%04llX",
                  static_cast<unsigned long long>(bigEndian(bytes_, 0, 4)),
                  static_cast<unsigned long long>(bigEndian(bytes_, 4, 2)),
                  static_cast<unsigned long long>(bigEndian(bytes_, 6, 2)),
                  static_cast<unsigned long long>(bigEndian(bytes_, 8, 2)),
                  static_cast<unsigned long long>(bigEndian(bytes_, 10, 4)),
                  static_cast<unsigned long long>(bigEndian(bytes_, 14, 2)));
    return text;
}

} // namespace faultline
