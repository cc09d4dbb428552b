#pragma once
// Reading the values of a crash record read back: numbers are unsigned 64-bit held in
// pf::Value's integer, texts are strings. Absent or mistyped values read as 0 or nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/values/Value.h"

namespace faultline {

inline std::uint64_t flRecordNumber(const pf::Value& value) { return static_cast<std::uint64_t>(value.integerValue()); }

inline std::optional<std::string> flRecordString(const pf::Value& value) {
    if (const auto* text = value.asString()) return *text;
    return std::nullopt;
}

} // namespace faultline
