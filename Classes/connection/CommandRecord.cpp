#include "Classes/connection/CommandRecord.h"

#include <charconv>
#include <limits>

#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/RecordFormat.h"

namespace trevlin {
namespace {

// The longest fixed-point float with six decimals: sign, the integer digits of FLT_MAX,
// point and decimals ("nan" and "inf" are shorter).
constexpr std::size_t kMaxFixedFloat = 1 + (std::numeric_limits<float>::max_exponent10 + 1) + 1 + 6;
// The longest int: sign and ten digits.
constexpr std::size_t kMaxInt = 1 + std::numeric_limits<int>::digits10 + 1;

} // namespace

CommandRecord::CommandRecord(std::string_view word, std::size_t expectedFieldBytes) {
    bytes_.reserve(word.size() + expectedFieldBytes);
    bytes_.append(word);
}

bool CommandRecord::startField() {
    if (ended_) return false;
    bytes_.push_back(RecordFormat::kFieldSeparator);
    return true;
}

CommandRecord& CommandRecord::text(std::optional<std::string_view> field) {
    if (!field) {
        ended_ = true;
    } else if (startField()) {
        bytes_.append(*field);
    }
    return *this;
}

CommandRecord& CommandRecord::fixed(float value, int decimals) {
    if (!startField()) return *this;
    char buffer[kMaxFixedFloat];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    bytes_.append(buffer, result.ptr);
    return *this;
}

CommandRecord& CommandRecord::integer(int value) {
    if (!startField()) return *this;
    char buffer[kMaxInt];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    bytes_.append(buffer, result.ptr);
    return *this;
}

} // namespace trevlin
