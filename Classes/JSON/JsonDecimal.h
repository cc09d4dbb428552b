#pragma once
// An exact decimal number as JSON text spells it: digits and a power of ten, never passed
// through floating point, so 0.1 stays one tenth and 2.50 equals 2.5. A plain value type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trevlin {

class JsonDecimal final {
public:
    // The size of number a decimal holds, that of the platform's decimal numbers: up to
    // kMaxDigits digits times a power of ten from kMinExponent to kMaxExponent. A number past
    // it has no decimal instance, one below it reads as zero; one spelled with more digits
    // keeps them all.
    static constexpr std::int64_t kMinExponent = -128;
    static constexpr std::int64_t kMaxExponent = 127;
    static constexpr std::int64_t kMaxDigits = 38;

    JsonDecimal() = default;
    explicit JsonDecimal(std::int64_t value);

    // Text in the form of a JSON number (optional '-', digits, optional fraction and exponent;
    // leading zeros are tolerated here, the reader refuses them);
    // std::nullopt for other text or a number too large for the range above.
    static std::optional<JsonDecimal> fromText(std::string_view text);

    // Plain decimal text without exponent or superfluous zeros: "2.5", "1000", "-0.01", "0".
    std::string text() const;
    double doubleValue() const;
    // The value when it is a whole number that fits 64 bits.
    std::optional<std::int64_t> integerValue() const;

    // Equal values compare equal whatever text they came from (stored normalized).
    bool operator==(const JsonDecimal&) const = default;

private:
    bool negative_ = false;
    std::string digits_;        // no leading or trailing zeros; empty for zero
    std::int64_t exponent_ = 0; // value = digits_ × 10^exponent_
};

} // namespace trevlin
