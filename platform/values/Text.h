#pragma once
// Text helpers for UTF-8 std::string, where the code needs the platform's view of text:
// strict and lossy UTF-8 decoding, lengths and indexes counted in UTF-16 units (as the
// platform counts characters), number formatting and parsing that ignore the process
// locale, case-insensitive and localized comparison, trimming and field splitting.
// All functions are pure and thread-safe; none reads past the end of its input.

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

enum class ComparisonResult { Ascending = -1, Same = 0, Descending = 1 };

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// --- UTF-8 -------------------------------------------------------------------------------

// The byte offset of the first ill-formed sequence (overlong form, surrogate, value above
// U+10FFFF, stray continuation byte or a sequence cut short), or std::nullopt when every
// byte belongs to a well-formed sequence.
std::optional<std::size_t> firstInvalidUtf8Offset(std::string_view bytes);
inline bool isValidUtf8(std::string_view bytes) { return !firstInvalidUtf8Offset(bytes); }

// The code points of well-formed UTF-8; std::nullopt for any ill-formed input.
std::optional<std::u32string> decodeUtf8(std::string_view bytes);

// Well-formed UTF-8 for bytes from a peer: valid sequences are kept and each maximal
// ill-formed subpart becomes one U+FFFD (the Unicode recommended practice).
std::string decodeUtf8Lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point; a surrogate or a value above U+10FFFF is
// appended as U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);

// --- UTF-16 view ---------------------------------------------------------------------------
// Text is taken to be well-formed UTF-8; an ill-formed subpart counts as the one U+FFFD
// it would decode to.

// The number of UTF-16 units of the text (a character outside the BMP counts as two).
std::size_t utf16Length(std::string_view text);

// The byte offset of UTF-16 index `index`. The text's length is a valid index (it maps to
// text.size()); an index past the end or between the two halves of a surrogate pair has no
// byte offset and gives std::nullopt.
std::optional<std::size_t> utf8OffsetForUtf16Index(std::string_view text, std::size_t index);

// The UTF-16 index of byte offset `offset`; std::nullopt for an offset past the end or
// inside a multi-byte sequence.
std::optional<std::size_t> utf16IndexForUtf8Offset(std::string_view text, std::size_t offset);

// The characters of UTF-16 range [location, location + length); std::nullopt when the range
// runs past the end or either end splits a surrogate pair.
std::optional<std::string> substringUtf16(std::string_view text, std::size_t location,
                                          std::size_t length);

// The longest prefix of at most `maxUnits` UTF-16 units that does not split a pair.
std::string_view utf16Prefix(std::string_view text, std::size_t maxUnits);

// --- Numbers in the C locale --------------------------------------------------------------

// printf-style formatting that always uses the C locale's conventions (a '.' decimal point,
// no grouping), whatever locale the process or thread has set. Throws pf::Exception for a
// format that printf cannot use.
std::string formatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatC(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The number that the whole text spells in the C locale (strtod's syntax without leading
// white space); std::nullopt for empty text, trailing characters or a value too large.
std::optional<double> parseDouble(std::string_view text);

// Text read as YES or NO the platform's way: past leading white space, one optional sign and
// any zeros, YES when the next character is Y, y, T, t or a digit 1-9 ("yes please", "T",
// "-007"); NO otherwise ("NO", "0.9", "+-1", "").
bool textBoolValue(std::string_view text);

// --- Case and comparison -------------------------------------------------------------------
// Case mapping is the simple one-to-one mapping for Latin (ASCII, Latin-1, Latin
// Extended-A), Greek and Cyrillic letters; other characters are left as they are.

std::string uppercase(std::string_view text);
std::string lowercase(std::string_view text);

// Compares code point by code point after simple case folding, in UTF-16 unit order.
ComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b);

// An approximation of a locale-aware, case-insensitive order (root collation): white space
// and punctuation sort before digits and digits before letters; letters compare without
// their accents and case; combining marks are ignored at first. Texts equal at that level
// are ordered by their accents (unaccented first); texts differing only in case are Same.
ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// --- Trimming and splitting ----------------------------------------------------------------

// The text without leading and trailing white space and line breaks (ASCII and Unicode).
std::string_view trimWhitespace(std::string_view text);

// The fields between delimiter bytes, empty ones included: "a\x1E\x1E" gives "a", "", "";
// the empty text gives one empty field.
std::vector<std::string> splitFields(std::string_view text, char delimiter);

} // namespace pf
