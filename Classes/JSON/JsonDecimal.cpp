#include "Classes/JSON/JsonDecimal.h"

#include <charconv>
#include <limits>

namespace trevlin {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Far beyond any exponent in range, small enough that adding text lengths cannot overflow.
constexpr std::int64_t kExponentSaturation = 1'000'000'000;

} // namespace

JsonDecimal::JsonDecimal(std::int64_t value) {
    std::string text = std::to_string(value);
    *this = *fromText(text);
}

std::optional<JsonDecimal> JsonDecimal::fromText(std::string_view text) {
    std::size_t i = 0;
    JsonDecimal d;
    if (i < text.size() && text[i] == '-') {
        d.negative_ = true;
        ++i;
    }
    std::string digits;
    std::size_t intStart = i;
    while (i < text.size() && isDigit(text[i])) digits += text[i++];
    if (i == intStart) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t fracStart = i;
        while (i < text.size() && isDigit(text[i])) digits += text[i++];
        if (i == fracStart) return std::nullopt;
        exponent -= static_cast<std::int64_t>(i - fracStart);
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        std::size_t expStart = i;
        std::int64_t e = 0;
        while (i < text.size() && isDigit(text[i])) {
            e = std::min(kExponentSaturation, e * 10 + (text[i++] - '0'));
        }
        if (i == expStart) return std::nullopt;
        exponent += negativeExponent ? -e : e;
    }
    if (i != text.size()) return std::nullopt;

    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return JsonDecimal{}; // zero, -0 included
    std::size_t last = digits.find_last_not_of('0');
    exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
    d.digits_ = digits.substr(first, last - first + 1);
    d.exponent_ = exponent;
    // The size is the power of ten of the leading digit, whatever the digits after it.
    const std::int64_t leading = exponent + static_cast<std::int64_t>(d.digits_.size()) - 1;
    if (leading > kMaxExponent + kMaxDigits - 1) return std::nullopt;
    // Too small for a decimal, unlike too large, has a nearest value one holds: zero. One such
    // number in a page must not cost the whole document.
    if (leading < kMinExponent) return JsonDecimal{};
    return d;
}

std::string JsonDecimal::text() const {
    if (digits_.empty()) return "0";
    std::string out = negative_ ? "-" : "";
    if (exponent_ >= 0) {
        out += digits_;
        out.append(static_cast<std::size_t>(exponent_), '0');
        return out;
    }
    std::int64_t point = static_cast<std::int64_t>(digits_.size()) + exponent_;
    if (point > 0) {
        out += digits_.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits_.substr(static_cast<std::size_t>(point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits_;
    }
    return out;
}

double JsonDecimal::doubleValue() const {
    if (digits_.empty()) return 0;
    std::string scientific = (negative_ ? "-" : "") + digits_ + "e" + std::to_string(exponent_);
    double value = 0;
    const auto [end, ec] = std::from_chars(scientific.data(), scientific.data() + scientific.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Past what a double holds, from_chars leaves the value alone: the nearest one a double
        // has is an infinity (or a zero, were it ever too small).
        const bool large = static_cast<std::int64_t>(digits_.size()) + exponent_ > 0;
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative_) value = -value;
    }
    return value;
}

std::optional<std::int64_t> JsonDecimal::integerValue() const {
    if (exponent_ < 0) return std::nullopt;
    std::string whole = text();
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
    if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
    return value;
}

} // namespace trevlin
