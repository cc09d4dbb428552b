/*
 * Escapes through the platform's encoder and unescapes with a strict decoder that refuses the
 * whole text at the first bad escape.
 */
#include "Faultline/FLPercentEscape.h"

#include "platform/values/PercentEncoding.h"
#include "platform/values/Text.h"

namespace faultline {
std::string flPercentEscape(std::string_view text) { return pf::percentEncoded(text); }

std::optional<std::string> flPercentUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: in "a%4" i is 1 and i + 2 equals the size 3, so it is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = pf::hexDigitValue(text[i + 1]);
        const int low = pf::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    if (!pf::isValidUtf8(out)) return std::nullopt;
    return out;
}

} // namespace faultline
