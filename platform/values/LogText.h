#pragma once
// Text a peer sent, made fit for one log line: control bytes and DEL become \xNN, so a
// newline it carries cannot start a forged line of its own, nor an escape rewrite the
// terminal. Everything else, UTF-8 included, is kept as it is.

#include <cstdio>
#include <string>
#include <string_view>

namespace pf {

inline std::string printableForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace pf
