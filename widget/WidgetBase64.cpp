/*
 * Turns base64 text into bytes by gathering six bits a character and letting one byte out once
 * eight are held.
 */
#include "widget/WidgetBase64.h"

namespace trevlin::widget {

namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

pf::Data base64DataFromString(std::string_view text) {
    pf::Data out;
    out.reserve(text.size() * 3 / 4);
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const int value = sextet(c);
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        // 'T' (19) then 'W' (22) make bits 1238 and count 12: 1238 >> 4 gives byte 77, and four
        // bits wait.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

} // namespace trevlin::widget
