/*
 * Decodes, measures, cuts, case-maps and compares UTF-8 text, and formats and parses numbers
 * without regard to the program's locale. Decoding goes through decodeAt, so ill-formed bytes are
 * split the same way everywhere and are either refused or taken as one U+FFFD per step. Case
 * mapping and comparison first turn whole strings into code points; comparison then gives each one
 * a weight and stops at the first difference. The number functions share one C locale, made at
 * first use and kept from then on.
 */
#include "platform/values/Text.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "platform/values/Exception.h"

namespace pf {
namespace {

// One step of decoding: a well-formed sequence, or the maximal ill-formed subpart (at least
// one byte) that a lossy decoder replaces by one U+FFFD.
struct Step {
    // U+FFFD when the step is not valid, so lossy callers can use it without looking at valid.
    char32_t codePoint;
    // At least 1 even on bad input, which is what makes the callers' loops end.
    std::size_t length;
    bool valid;
};

// The index must be inside the text. For the bytes E2 82 AC the lead gives 0x2 and two trailing
// bytes, then 0x82 and finally 0x20AC, the euro sign.
Step decodeAt(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t trailing = 0;
    char32_t cp = 0;
    // Bounds of the first continuation byte exclude overlongs, surrogates and > U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        trailing = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        trailing = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        trailing = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A continuation byte with no lead, C0 and C1, which could only start overlong forms, and
        // F5 and above, which lie past U+10FFFF.
        return {kReplacementCharacter, 1, false};
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < trailing; ++k, ++length) {
        // A sequence cut off by the end is one step: E2 82 at the end gives a single replacement
        // of length 2.
        if (i + length >= s.size()) return {kReplacementCharacter, length, false};
        const auto b = static_cast<unsigned char>(s[i + length]);
        // The offending byte is not part of the length, so decoding resumes with it: E2 41 gives
        // one replacement and then the letter A.
        if (b < lo || b > hi) return {kReplacementCharacter, length, false};
        cp = (cp << 6) | (b & 0x3F);
        // The narrowed bounds hold for the first continuation byte only; later ones may be
        // anything from 80 to BF.
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, length, true};
}

// Code points above U+FFFF take a surrogate pair in UTF-16.
std::size_t utf16Units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

std::u32string codePointsLossy(std::string_view text) {
    std::u32string out;
    // There are never more code points than bytes, so this is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Step step = decodeAt(text, i);
        out.push_back(step.codePoint);
        i += step.length;
    }
    return out;
}

std::string encode(const std::u32string& codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t cp : codePoints) appendUtf8(out, cp);
    return out;
}

// Latin Extended-A pairs letters as upper/lower; the parity of the capital flips twice.
bool capitalIsEven(char32_t c) { return (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177); }
// U+0139 is a capital and U+013A its small letter, while in the even ranges U+0100 is the capital.
// U+0138, U+0149 and U+0178 lie in neither range, as they have no neighbour to pair with.
bool capitalIsOdd(char32_t c) { return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E); }

// Maps one code point to one, so a string keeps its number of code points; what no line covers
// comes back unchanged. Each early return lets the later tests leave out their lower bound, so the
// order matters.
char32_t toLower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0xC0) return c;
    // U+00D7, the multiplication sign, sits among the capitals.
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if (capitalIsEven(c) && c % 2 == 0) return c + 1;
    if (capitalIsOdd(c) && c % 2 == 1) return c + 1;
    if (c == 0x386) return 0x3AC;
    // The accented Greek capitals lie at other distances from their small letters than the plain
    // ones: U+0388 + 37 is U+03AD, and U+038E + 63 is U+03CD.
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    return c;
}

// The reverse of toLower where a single capital exists. The sharp s at U+00DF has none here and
// stays as it is.
char32_t toUpper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c < 0xB5) return c;
    if (c == 0xB5) return 0x39C;
    if (c >= 0xE0 && c <= 0xFE) return c == 0xF7 ? c : c - 32;
    if (c == 0xFF) return 0x178;
    // As in toLower, ahead of the parity rule, which would give the dotted capital at U+0130.
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    if (capitalIsEven(c) && c % 2 == 1) return c - 1;
    if (capitalIsOdd(c) && c % 2 == 0) return c - 1;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 37;
    // The final sigma shares the capital of the ordinary one. The range below would send it to
    // U+03A2, which is no letter.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3C9) return c - 32;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 63;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

char32_t fold(char32_t c) {
    // Letters whose lower-case form is not their folded form.
    if (c == 0xB5) return 0x3BC;
    // Long s and final sigma fold to the ordinary letters, so a Greek word in capitals equals its
    // small form ending in a final sigma.
    if (c == 0x17F) return 's';
    if (c == 0x3C2) return 0x3C3;
    return toLower(c);
}

// The order in which UTF-16 units compare: U+E000..U+FFFF sort after the surrogates.
char32_t utf16OrderKey(char32_t c) { return (c >= 0xE000 && c <= 0xFFFF) ? c + 0x200000 : c; }

// Base letters of the accented Latin letters from U+00C0 to U+017F; '.' keeps the letter.
constexpr std::string_view kLatin1Bases = "AAAAAA.CEEEEIIII.NOOOOO.OUUUUY..aaaaaa.ceeeeiiii.nooooo.ouuuuy.y";
constexpr std::string_view kLatinExtABases =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiI...JjKk.LlLlLlLlLlNnNnNn"
    "...OoOoOo..RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZz.";
// One character for each code point of the two ranges, which keeps the indexing in withoutAccent
// inside the strings.
static_assert(kLatin1Bases.size() == 0x40 && kLatinExtABases.size() == 0x80);

// U+00C9 is at index 9 of the first string and gives E. The result keeps its case, so callers fold
// it afterwards.
char32_t withoutAccent(char32_t c) {
    char base = '.';
    if (c >= 0xC0 && c <= 0xFF) base = kLatin1Bases[c - 0xC0];
    if (c >= 0x100 && c <= 0x17F) base = kLatinExtABases[c - 0x100];
    return base == '.' ? c : static_cast<char32_t>(base);
}

bool isCombiningMark(char32_t c) { return c >= 0x300 && c <= 0x36F; }

// Includes the no-break spaces and the line and paragraph separators; the zero-width space U+200B
// is not among them.
bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Collation groups: spaces and punctuation, then digits, then letters and the rest.
char32_t primaryWeight(char32_t c) {
    // The accent goes first, then the case, so that a capital E with an acute accent and a plain e
    // get the same weight.
    const char32_t base = fold(withoutAccent(c));
    char32_t group = 2;
    if (base >= '0' && base <= '9') {
        group = 1;
    } else if ((base < 0x80 && !(base >= 'a' && base <= 'z')) || (base >= 0x80 && base < 0xC0) ||
               base == 0xD7 || base == 0xF7 || isWhitespace(base) || (base >= 0x2000 && base <= 0x206F)) {
        group = 0;
    }
    // The key stays below 2^22 even with the 0x200000 that utf16OrderKey may add, so the group
    // always outranks it: '_' weighs 0x5F, '7' 0x400037 and 'e' 0x800065.
    return (group << 22) | utf16OrderKey(base);
}

// The first unequal pair of weights decides; if one string runs out first, it sorts before the
// other. With skipMarks, combining marks are passed over on each side separately, so they need not
// line up.
template <typename Weight>
ComparisonResult compareWeights(const std::u32string& a, const std::u32string& b, bool skipMarks,
                                Weight weight) {
    std::size_t i = 0, j = 0;
    for (;;) {
        if (skipMarks) {
            while (i < a.size() && isCombiningMark(a[i])) ++i;
            while (j < b.size() && isCombiningMark(b[j])) ++j;
        }
        // Tested after the marks are skipped, so that trailing marks do not make a string count as
        // longer.
        if (i == a.size() || j == b.size()) break;
        const char32_t wa = weight(a[i++]);
        const char32_t wb = weight(b[j++]);
        if (wa != wb) return wa < wb ? ComparisonResult::Ascending : ComparisonResult::Descending;
    }
    if (i == a.size() && j == b.size()) return ComparisonResult::Same;
    return i == a.size() ? ComparisonResult::Ascending : ComparisonResult::Descending;
}

locale_t cLocale() {
    // Created once, even when several threads arrive together, and never freed, since scopes and
    // parsing may use it at any time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        throw Exception(kInternalInconsistencyException, "the C locale cannot be created");
    }
    return locale;
}

// Switches the calling thread to the C locale for the lifetime of the object.
class CLocaleScope final {
public:
    // uselocale changes the calling thread alone and returns its former setting, which the
    // destructor puts back even when an exception leaves the scope.
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    const locale_t previous_;
};

} // namespace

std::optional<std::size_t> firstInvalidUtf8Offset(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, most of what servers send, are passed over a word at a time.
        std::uint64_t word;
        // Only a whole word may be read this way; the last few bytes go through decodeAt. Copying
        // avoids any need for alignment.
        if (i + sizeof word <= bytes.size()) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            // Each byte of the mask tests the top bit, which is clear in ASCII. ASCII bytes are
            // complete characters, so the skip always ends between sequences.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const Step step = decodeAt(bytes, i);
        if (!step.valid) return i;
        i += step.length;
    }
    return std::nullopt;
}

// All or nothing: one bad sequence gives no result, while empty input gives an empty string.
std::optional<std::u32string> decodeUtf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Step step = decodeAt(bytes, i);
        if (!step.valid) return std::nullopt;
        out.push_back(step.codePoint);
        i += step.length;
    }
    return out;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess, as a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Step step = decodeAt(bytes, i);
        if (step.valid) {
            // Valid sequences are copied as they stand, with no need to encode them again.
            out.append(bytes.substr(i, step.length));
        } else {
            appendUtf8(out, kReplacementCharacter);
        }
        i += step.length;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so whatever is passed in, the bytes
    // added are well formed.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: its upper bits give 3 and its lower six 0x29.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// An ill-formed step counts as one unit, the length of the U+FFFD that replaces it in the lossy
// decoding.
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Step step = decodeAt(text, i);
        units += utf16Units(step.codePoint);
        i += step.length;
    }
    return units;
}

std::optional<std::size_t> utf8OffsetForUtf16Index(std::string_view text, std::size_t index) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (units < index && i < text.size()) {
        const Step step = decodeAt(text, i);
        units += utf16Units(step.codePoint);
        i += step.length;
    }
    // Unequal when the text is too short or the index falls inside a surrogate pair. For a letter,
    // an emoji and a letter, index 1 gives offset 1, index 2 nothing and index 3 offset 5; the
    // index just past the end gives the text's size.
    if (units != index) return std::nullopt;
    return i;
}

std::optional<std::size_t> utf16IndexForUtf8Offset(std::string_view text, std::size_t offset) {
    if (offset > text.size()) return std::nullopt;
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < offset) {
        const Step step = decodeAt(text, i);
        units += utf16Units(step.codePoint);
        i += step.length;
    }
    // The loop runs past an offset that lies inside a sequence: for a two-byte letter, offset 1
    // gives nothing and offset 2 gives 1.
    if (i != offset) return std::nullopt;
    return units;
}

std::optional<std::string> substringUtf16(std::string_view text, std::size_t location,
                                          std::size_t length) {
    // Without this the sum below could wrap and name an end before the start.
    if (length > SIZE_MAX - location) return std::nullopt;
    const auto begin = utf8OffsetForUtf16Index(text, location);
    if (!begin) return std::nullopt;
    // A range that reaches past the text or cuts a surrogate pair at either end is refused, not
    // shortened.
    const auto end = utf8OffsetForUtf16Index(text, location + length);
    if (!end) return std::nullopt;
    return std::string(text.substr(*begin, *end - *begin));
}

std::string_view utf16Prefix(std::string_view text, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const Step step = decodeAt(text, i);
        // A pair that does not fit whole is left out, so the result may be one unit short: a
        // letter and an emoji cut to 2 units give just the letter.
        if (units + utf16Units(step.codePoint) > maxUnits) break;
        units += utf16Units(step.codePoint);
        i += step.length;
    }
    // A view into the caller's text, valid only as long as that text is.
    return text.substr(0, i);
}

std::string formatC(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformatC(format, args);
    va_end(args);
    return out;
}

std::string vformatC(const char* format, va_list args) {
    // In force for both passes below, so that the measured and the written text use the same
    // decimal point.
    const CLocaleScope scope;
    va_list measure;
    // A va_list can be walked once only, so measuring uses a copy and writing uses args itself;
    // the caller must not read args again.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) throw Exception(kInvalidArgumentException, std::string("unusable format ") + format);
    std::string out(static_cast<std::size_t>(length), '\0');
    // The size includes the terminator, which lands on the NUL that the string already keeps after
    // its last character.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::optional<double> parseDouble(std::string_view text) {
    // strtod would skip leading white space, which is not accepted here.
    if (text.empty() || isWhitespace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // strtod needs a terminating NUL, which a view does not promise.
    const std::string terminated(text);
    char* end = nullptr;
    // strtod sets errno only on a range error and never clears it, so an older value would mislead
    // the test below.
    errno = 0;
    const double value = strtod_l(terminated.c_str(), &end, cLocale());
    // The whole text must be used up: "12px", "1 " and text with a NUL inside are all refused.
    if (end != terminated.c_str() + terminated.size()) return std::nullopt;
    // Overflow such as "1e999" is refused, while a written "inf" raises no range error and passes.
    // Underflow is accepted, so "1e-999" gives 0.
    if (errno == ERANGE && std::isinf(value)) return std::nullopt;
    return value;
}

// Ill-formed bytes come back as U+FFFD, since the text is decoded and encoded again.
std::string uppercase(std::string_view text) {
    std::u32string cps = codePointsLossy(text);
    for (char32_t& c : cps) c = toUpper(c);
    return encode(cps);
}

std::string lowercase(std::string_view text) {
    std::u32string cps = codePointsLossy(text);
    for (char32_t& c : cps) c = toLower(c);
    return encode(cps);
}

// Accents and combining marks count here: a capital and a small accented e are the same, but a
// plain e sorts before them.
ComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b) {
    return compareWeights(codePointsLossy(a), codePointsLossy(b), false,
                          [](char32_t c) { return utf16OrderKey(fold(c)); });
}

ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    const std::u32string ca = codePointsLossy(a);
    const std::u32string cb = codePointsLossy(b);
    // Base letters decide over the whole string before any accent does, so "côte" comes before
    // "cotf" although the accented o weighs more than the plain one in the second pass.
    const ComparisonResult primary = compareWeights(ca, cb, true, primaryWeight);
    if (primary != ComparisonResult::Same) return primary;
    // Accents decide next: a folded letter keeps its accent and marks count.
    return compareWeights(ca, cb, false, [](char32_t c) { return utf16OrderKey(fold(c)); });
}

// Looks only at the first character after white space, one sign and any zeros: " yes" and "-007"
// are true, "no", "0" and "0.5" are false.
bool textBoolValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Step step = decodeAt(text, i);
        if (!isWhitespace(step.codePoint)) break;
        i += step.length;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Empty text, a lone sign and nothing but zeros end here.
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string_view trimWhitespace(std::string_view text) {
    std::optional<std::size_t> begin;
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Step step = decodeAt(text, i);
        if (!isWhitespace(step.codePoint)) {
            if (!begin) begin = i;
            // Moves on with each character that is not white space, so spaces inside the text stay
            // and only the trailing run is dropped.
            end = i + step.length;
        }
        i += step.length;
    }
    // Text of white space alone gives an empty view that still points at the end of the caller's
    // text.
    if (!begin) return text.substr(text.size());
    return text.substr(*begin, end - *begin);
}

// Gives one field more than there are delimiters: "a,,b" has an empty middle field, and empty text
// gives one empty field. The search is by byte, and an ASCII delimiter cannot match inside a
// multi-byte sequence, whose bytes are all 0x80 or above.
std::vector<std::string> splitFields(std::string_view text, char delimiter) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) break;
        fields.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    fields.emplace_back(text.substr(start));
    return fields;
}

} // namespace pf
