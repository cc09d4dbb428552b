#include "Classes/connection/CommandRecord.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/RecordFormat.h"

namespace trevlin {
namespace {

// A record's storage goes back to the pool with its capacity, unless a long text (a
// clipboard, a path list) made it larger than pointer and key records ever need.
constexpr std::size_t kPooledCapacity = 4096;

// The longest fixed-point float with six decimals: sign, the integer digits of FLT_MAX,
// point and decimals ("nan" and "inf" are shorter).
constexpr std::size_t kMaxFixedFloat = 1 + (std::numeric_limits<float>::max_exponent10 + 1) + 1 + 6;
// The longest int: sign and ten digits.
constexpr std::size_t kMaxInt = 1 + std::numeric_limits<int>::digits10 + 1;

constexpr double kPowersOfTen[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
// Below this the scaled value and its rounding are exact in a double (2^53).
constexpr double kExactLimit = 9007199254740992.0;

// Writes `value` with `decimals` (at most 6) digits after the point, the digits "%.*f" gives.
// A float times 10^6 needs at most 24 + 14 significant bits, so the product is exact in a
// double and rounding it to the nearest integer (ties to even, the default rounding mode)
// decides the digits just as printf does from the exact value. Returns the end of the text,
// or nullptr where only the general conversion will do (huge, infinite or NaN).
[[gnu::hot]] char* fixedThroughIntegers(char* out, float value, int decimals) {
    const double scaled = std::fabs(static_cast<double>(value)) * kPowersOfTen[decimals];
    if (!(scaled < kExactLimit)) return nullptr;
    auto units = static_cast<std::uint64_t>(std::nearbyint(scaled));
    if (std::signbit(value)) *out++ = '-';  // printf keeps the sign of -0.0 and of -0.001
    char digits[24];
    char* d = digits + sizeof digits;
    for (int i = 0; i < decimals; ++i, units /= 10) *--d = static_cast<char>('0' + units % 10);
    if (decimals > 0) *--d = '.';
    do {
        *--d = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units != 0);
    const std::size_t length = static_cast<std::size_t>(digits + sizeof digits - d);
    std::copy(d, d + length, out);
    return out + length;
}

} // namespace

[[gnu::hot]] CommandRecord::Pool& CommandRecord::pool() {
    thread_local Pool records;
    return records;
}

[[gnu::hot]] CommandRecord::CommandRecord(std::string_view word, std::size_t expectedFieldBytes)
    : storage_(pool()) {
    storage_->reserve(word.size() + expectedFieldBytes);
    storage_->append(word);
}

[[gnu::hot]] CommandRecord::~CommandRecord() {
    if (storage_->capacity() > kPooledCapacity) std::string().swap(*storage_);
}

// Every field goes in through the one append, its separator written in front of it: a move's
// record is built on every touch, and each further string member is code to fetch.
[[gnu::hot]] void CommandRecord::appendField(std::string_view field) {
    static constexpr char kSeparator = RecordFormat::kFieldSeparator;
    storage_->append(&kSeparator, 1).append(field);
}

[[gnu::hot]] CommandRecord& CommandRecord::text(std::optional<std::string_view> field) {
    if (!field) {
        ended_ = true;
        return *this;
    }
    if (ended_) return *this;
    static constexpr char kFraming[] = {RecordFormat::kFieldSeparator, RecordFormat::kRecordEnd};
    static constexpr std::string_view framing(kFraming, sizeof kFraming);
    std::string_view rest = *field;
    std::size_t cut = rest.find_first_of(framing);
    appendField(rest.substr(0, cut));
    while (cut != std::string_view::npos) {
        rest.remove_prefix(cut + 1);
        cut = rest.find_first_of(framing);
        storage_->append(rest.substr(0, cut));
    }
    return *this;
}

[[gnu::hot]] CommandRecord& CommandRecord::fixed(float value, int decimals) {
    if (ended_) return *this;
    char buffer[kMaxFixedFloat];
    char* end = fixedThroughIntegers(buffer, value, decimals);
    if (end == nullptr)
        end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
    appendField({buffer, static_cast<std::size_t>(end - buffer)});
    return *this;
}

[[gnu::hot]] CommandRecord& CommandRecord::integer(int value) {
    if (ended_) return *this;
    char buffer[kMaxInt];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    appendField({buffer, static_cast<std::size_t>(result.ptr - buffer)});
    return *this;
}

} // namespace trevlin
