/*
 * Sorts a text into a kind by its shape and builds the URLs it may open. classify() cuts the text
 * into lines once, then tries the phone, postal and web tests in that order; the first match wins
 * and plain text is what remains. The URL builders do not ask classify() first, so each makes its
 * own checks and returns nothing when they fail. No state is kept between calls.
 */
#include "Classes/connection/ClipboardText.h"

#include <algorithm>
#include <vector>

#include "Classes/connection/Utils.h"
#include "platform/values/Text.h"

namespace trevlin {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t countDigits(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isDigit));
}

// The trimmed text cut at line breaks; "\r\n" is one break. Past the most lines any kind
// has, the rest is one last line: a computer's clipboard of megabytes of short lines would
// otherwise cost many times its size.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The lines are views into the caller's text, so they hold only as long as that text does.
    const std::string_view trimmed = pf::trimWhitespace(text);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Stops after seven cuts, and the rest becomes an eighth line, which is how isPostalAddress()
    // can tell that there were too many. An empty text still gives one empty line.
    for (std::size_t i = 0; i < trimmed.size() && lines.size() < ClipboardText::kMaxAddressLines; ++i) {
        if (trimmed[i] != '\n' && trimmed[i] != '\r') continue;
        lines.push_back(trimmed.substr(start, i - start));
        // Without this step "a\r\nb" would give three lines, the middle one empty.
        if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
        start = i + 1;
    }
    lines.push_back(trimmed.substr(start));
    return lines;
}

bool isPhoneNumber(std::string_view text, std::size_t lineCount) {
    // The line count comes from the trimmed text but the length from the text as given, so
    // surrounding white space counts toward the limit and as non-digits.
    if (lineCount != 1 || pf::utf16Length(text) > ClipboardText::kMaxPhoneLength) return false;
    const std::size_t digits = countDigits(text);
    const std::size_t others = pf::utf16Length(text) - digits;
    // others / digits <= 0.5, without dividing: a text without digits is no number.
    return others > 0 && digits > 0 && 2 * others <= digits;
}

bool isPostalAddress(const std::vector<std::string_view>& lines) {
    if (lines.size() < ClipboardText::kMinAddressLines || lines.size() > ClipboardText::kMaxAddressLines) {
        return false;
    }
    std::size_t digits = 0;
    for (const auto line : lines) {
        if (pf::utf16Length(line) > ClipboardText::kMaxAddressLineLength) return false;
        digits += countDigits(line);
    }
    return digits >= ClipboardText::kMinAddressDigits;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // Only the text is lowercased, so the prefix must be given in lower case.
    return text.size() >= prefix.size() && pf::lowercase(text.substr(0, prefix.size())) == prefix;
}

bool isWebAddress(std::string_view text, std::size_t lineCount) {
    const std::string_view trimmed = pf::trimWhitespace(text);
    return lineCount == 1 && pf::utf16Length(trimmed) >= ClipboardText::kMinWebAddressLength &&
           (startsWithIgnoringCase(trimmed, "http") || startsWithIgnoringCase(trimmed, "www"));
}

bool hasSpaceOrControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

} // namespace

ClipboardText::Kind ClipboardText::classify(std::string_view text) {
    const auto lines = linesOf(text);
    if (isPhoneNumber(text, lines.size())) return Kind::PhoneNumber;
    if (isPostalAddress(lines)) return Kind::PostalAddress;
    if (isWebAddress(text, lines.size())) return Kind::WebAddress;
    return Kind::Text;
}

std::optional<std::string> ClipboardText::phoneURL(std::string_view text) {
    std::string dial;
    for (const char c : text) {
        // "(555) 123-4567" becomes "555-123-4567": the ")" turns into a dash, while "(" and the
        // space are dropped.
        if (c == ')') {
            dial += '-';
        } else if (isDigit(c) || c == '+' || c == '*' || c == '#' || c == '-') {
            dial += c;
        }
    }
    if (countDigits(dial) == 0) return std::nullopt;
    return "tel:" + dial;
}

std::optional<std::string> ClipboardText::webURL(std::string_view text) {
    const bool hasScheme =
        text.find("http://") != std::string_view::npos || text.find("https://") != std::string_view::npos;
    const std::string url = hasScheme ? std::string(text) : "http://" + std::string(text);
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (startsWithIgnoringCase(url, scheme)) {
            if (url.size() == scheme.size() || hasSpaceOrControl(url)) return std::nullopt;
            return url;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ClipboardText::mapsURL(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return kMapsDirectionsURL + Utils::urlencode(text);
}

std::string_view ClipboardText::trimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // A first character was found, so a last one exists too and the length is at least 1.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace trevlin
