/*
 * Escapes text byte by byte, so a multi-byte character becomes several escapes: UTF-8 "é" (C3 A9)
 * gives "%C3%A9".
 */
#include "platform/values/PercentEncoding.h"

namespace pf {

std::string percentEncoded(std::string_view text, std::string_view alsoPlain) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that the shift below yields an index from 0 to 15 for bytes past 0x7F too.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || alsoPlain.find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

} // namespace pf
