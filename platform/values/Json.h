#pragma once
// Compact JSON for the platform's own needs (configuration files, test fixtures, request
// bodies). Stateless and thread-safe.
//
// Writing: dictionaries with keys in sorted order, strings as UTF-8 with '"', '\\' and
// control characters escaped (other characters kept as they are), integers in decimal,
// reals in the shortest C-locale form that reads back to the same double, always with a '.'
// or an exponent so that they stay reals. Nil is null. Data, dates, non-finite reals and
// text that is not valid UTF-8 have no JSON form and are refused.
// Reading: RFC 8259 text; numbers without fraction or exponent that fit 64 bits become
// integers, other numbers reals; null becomes nil; a repeated key keeps its last value.

#include <optional>
#include <string>
#include <string_view>

#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace pf {

class Json final {
public:
    Json() = delete;

    static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
    static constexpr int kReadCorruptError = 3840;
    static constexpr int kWriteInvalidError = 3851;

    static std::optional<std::string> serialize(const Value& value, Error* error = nullptr);
    // The description of a parse error gives the byte offset of the fault.
    static std::optional<Value> parse(std::string_view text, Error* error = nullptr);
};

} // namespace pf
