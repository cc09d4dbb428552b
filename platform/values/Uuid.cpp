/*
 * Creates, reads and prints 16-byte identifiers. Creation stamps fixed version and variant bits
 * over random bytes, while parsing and printing walk the bytes in order and share one rule for
 * hyphen positions, so text from string() parses back to an equal value.
 */
#include "platform/values/Uuid.h"

#include <algorithm>

#include "platform/values/Crypto.h"
#include "platform/values/Exception.h"
#include "platform/values/Text.h"

namespace pf {
namespace {

// Byte indexes after which the text form has a hyphen.
constexpr bool hyphenAfter(std::size_t byte) { return byte == 3 || byte == 5 || byte == 7 || byte == 9; }

} // namespace

Uuid Uuid::create() {
    Error error;
    const auto random = randomBytes(16, &error);
    if (!random) throw Exception(kInternalInconsistencyException, error.localizedDescription());
    Bytes bytes{};
    std::copy_n(random->begin(), std::min(random->size(), bytes.size()), bytes.begin());
    // Keeps the low four random bits and sets the high four to 0100, so 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    constexpr std::size_t kTextLength = 36;
    // This check keeps each text[at] below in range: 32 digits and 4 hyphens consume exactly 36
    // characters.
    if (text.size() != kTextLength) return std::nullopt;
    Bytes bytes;
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexDigitValue(text[at]);
        const int low = hexDigitValue(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
        at += 2;
        // The && steps past a character only after bytes 3, 5, 7 and 9.
        if (hyphenAfter(i) && text[at++] != '-') return std::nullopt;
    }
    return Uuid(bytes);
}

std::string Uuid::string() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        out.push_back(kDigits[bytes_[i] >> 4]);
        out.push_back(kDigits[bytes_[i] & 0x0F]);
        if (hyphenAfter(i)) out.push_back('-');
    }
    return out;
}

} // namespace pf
