/*
 * Reads JSON text in one pass, without going back over finished values, by moving c_ towards end_.
 * scanValue picks a scanner by the first byte, and the array and object scanners call it again for
 * what they contain. A scanner that returns false has already added its error; callers may add
 * their own on top, so the trace runs from the cause outwards. The public calls reset the trace,
 * the depth and both pointers first, which the private scanners rely on.
 */
#include "Classes/JSON/PJsonParser.h"

#include "platform/values/Text.h"

namespace trevlin {
namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up are no stop bytes whether char is signed or not, so multi-byte characters
// stay inside a run.
bool isStopByte(char c) { return c == '"' || c == '\\' || (c >= 1 && c <= 31) || c == 0; }

std::string hexByte(unsigned char c) { return pf::formatC("0x%x", c); }

} // namespace

std::optional<JsonValue> PJsonParser::fragmentWithString(std::string_view text) {
    clearErrorTrace();
    // Needed on each call: a failed scan returns without leaveLevel and leaves the depth raised.
    depth_ = 0;
    c_ = text.data();
    end_ = text.data() + text.size();
    JsonValue value;
    if (!scanValue(value)) return std::nullopt;
    skipWhitespace();
    if (!atEnd()) {
        addErrorWithCode(kGarbage, "Garbage after JSON");
        return std::nullopt;
    }
    return value;
}

std::optional<JsonValue> PJsonParser::objectWithString(std::string_view text) {
    std::optional<JsonValue> value = fragmentWithString(text);
    if (!value) return std::nullopt;
    // The type is checked only after a full read, so for "42 x" the trace names the garbage, and
    // for "42" it holds just this error.
    if (!value->asObject() && !value->asArray()) {
        addErrorWithCode(kFragment, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return value;
}

void PJsonParser::skipWhitespace() {
    while (!atEnd() && isWhitespace(*c_)) ++c_;
}

bool PJsonParser::scanValue(JsonValue& out) {
    skipWhitespace();
    if (atEnd()) {
        addErrorWithCode(kEndOfInput, "Unexpected end of string");
        return false;
    }
    // The first byte is consumed here, which is why the scanners below start just after the
    // bracket, quote or letter.
    switch (*c_++) {
    case '[': return scanRestOfArray(out);
    case '{': return scanRestOfObject(out);
    case '"': return scanStringValue(out);
    case 't':
        if (!scanWord("rue", "Expected 'true'")) return false;
        out = JsonValue(true);
        return true;
    case 'f':
        if (!scanWord("alse", "Expected 'false'")) return false;
        out = JsonValue(false);
        return true;
    case 'n':
        if (!scanWord("ull", "Expected 'null'")) return false;
        out = JsonValue(nullptr);
        return true;
    case '+':
        addErrorWithCode(kBadNumber, "Leading + disallowed in number");
        return false;
    default:
        // scanNumber needs the sign or first digit still unread, since the number's text starts
        // there.
        --c_;
        if (*c_ == '-' || isDigit(*c_)) return scanNumber(out);
        addErrorWithCode(kParse, "Unrecognised leading character");
        return false;
    }
}

bool PJsonParser::scanStringValue(JsonValue& out) {
    std::string s;
    if (!scanRestOfString(s)) return false;
    out = JsonValue(std::move(s));
    return true;
}

bool PJsonParser::scanWord(std::string_view rest, const char* failure) {
    // The length is compared first so that the view never reaches past end_. What follows the word
    // is left to the caller: "truex" reads as true and then fails as garbage.
    if (static_cast<std::size_t>(end_ - c_) < rest.size() || std::string_view(c_, rest.size()) != rest) {
        addErrorWithCode(kParse, failure);
        return false;
    }
    c_ += rest.size();
    return true;
}

bool PJsonParser::scanRestOfArray(JsonValue& out) {
    // Counts this level before anything inside it is read: with a limit of 2, "[[1]]" passes and
    // "[[[1]]]" fails at the third bracket.
    if (!enterLevel()) return false;
    JsonArray items;
    for (;;) {
        skipWhitespace();
        if (atEnd()) break;
        // Tested before each item, so this one exit serves both "[]" and the end of a filled
        // array.
        if (*c_ == ']') {
            ++c_;
            leaveLevel();
            out = JsonValue(std::move(items));
            return true;
        }
        // Read in place: a local value per level would make each level's frame larger.
        if (!scanValue(items.emplace_back())) {
            addErrorWithCode(kParse, "Expected value while parsing array");
            return false;
        }
        skipWhitespace();
        // The comma is optional, but after one a closing bracket is refused. A second comma is
        // refused too: in "[1,,2]" the loop comes round to scanValue, which has no value starting
        // with ','.
        if (!atEnd() && *c_ == ',') {
            ++c_;
            skipWhitespace();
            if (!atEnd() && *c_ == ']') {
                addErrorWithCode(kTrailingComma, "Trailing comma disallowed in array");
                return false;
            }
        }
    }
    addErrorWithCode(kEndOfInput, "End of input while parsing array");
    return false;
}

bool PJsonParser::scanRestOfObject(JsonValue& out) {
    if (!enterLevel()) return false;
    JsonObject members;
    for (;;) {
        skipWhitespace();
        if (atEnd()) break;
        if (*c_ == '}') {
            ++c_;
            leaveLevel();
            out = JsonValue(std::move(members));
            return true;
        }
        if (*c_ != '"') {
            addErrorWithCode(kParse, "Object key string expected");
            return false;
        }
        ++c_;
        std::string key;
        // The string scanner has already recorded why the key failed, so nothing is added here.
        if (!scanRestOfString(key)) return false;
        skipWhitespace();
        if (atEnd() || *c_ != ':') {
            addErrorWithCode(kParse, "Expected ':' separating key and value");
            return false;
        }
        ++c_;
        JsonValue value;
        if (!scanValue(value)) {
            addErrorWithCode(kParse, "Object value expected for key: " + quotedKey(key));
            return false;
        }
        // The key is moved only now because the error text above still needs it.
        members.set(std::move(key), std::move(value));
        skipWhitespace();
        if (!atEnd() && *c_ == ',') {
            ++c_;
            skipWhitespace();
            if (!atEnd() && *c_ == '}') {
                addErrorWithCode(kTrailingComma, "Trailing comma disallowed in object");
                return false;
            }
        }
    }
    addErrorWithCode(kEndOfInput, "End of input while parsing object");
    return false;
}

// Copies plain bytes in runs and handles what ends each run. For a\nb" it appends "a", then a line
// feed for the escape, then "b", and returns at the quote. On failure, out may hold the part read
// so far.
bool PJsonParser::scanRestOfString(std::string& out) {
    for (;;) {
        const char* run = c_;
        while (!atEnd() && !isStopByte(*c_)) ++c_;
        // A run ends at an ASCII byte or at the end of the input, so checking runs one by one
        // cannot split a valid character.
        std::string_view bytes(run, static_cast<std::size_t>(c_ - run));
        // The input is bytes, not text: refuse what has no character rather than pass it on.
        if (!pf::isValidUtf8(bytes)) {
            addErrorWithCode(kParse, "Invalid UTF-8 in string");
            return false;
        }
        out.append(bytes);
        // Input that ends within a run is reported here as control character 0x0. The end-of-input
        // error below is for text that stops right after a backslash or a complete escape.
        if (atEnd() || (*c_ != '"' && *c_ != '\\')) {
            unsigned char control = atEnd() ? 0 : static_cast<unsigned char>(*c_);
            addErrorWithCode(kControlCharacter, "Unescaped control character '" + hexByte(control) + "'");
            return false;
        }
        if (*c_++ == '"') return true;
        if (atEnd()) break;
        switch (char escape = *c_++) {
        case '"':
        case '\\':
        case '/': out += escape; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
            if (!scanUnicodeEscape(out)) return false;
            break;
        default:
            addErrorWithCode(kIllegalEscape,
                             "Illegal escape sequence '" + hexByte(static_cast<unsigned char>(escape)) + "'");
            return false;
        }
        if (atEnd()) break;
    }
    addErrorWithCode(kEndOfInput, "Unexpected EOF while parsing string");
    return false;
}

// Builds the value from the left, four bits a digit: 00e9 gives 0, 0, 14 and then 14 * 16 + 9 =
// 233.
bool PJsonParser::scanHexQuad(char32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = atEnd() ? -1 : pf::hexDigitValue(*c_);
        if (digit < 0) {
            addErrorWithCode(kBadUnicode, "Missing hex digit in quad");
            return false;
        }
        ++c_;
        out = out * 16 + static_cast<char32_t>(digit);
    }
    return true;
}

bool PJsonParser::scanUnicodeEscape(std::string& out) {
    char32_t high = 0;
    bool ok = scanHexQuad(high);
    if (!ok) {
        addErrorWithCode(kBadUnicode, "Missing hex quad");
    } else if (high >= 0xDC00 && high <= 0xDFFF) {
        addErrorWithCode(kBadUnicode, "Invalid high character in surrogate pair");
        ok = false;
    } else if (high >= 0xD800 && high <= 0xDBFF) {
        char32_t low = 0;
        if (end_ - c_ < 2 || c_[0] != '\\' || c_[1] != 'u' || (c_ += 2, !scanHexQuad(low))) {
            addErrorWithCode(kBadUnicode, "Missing low character in surrogate pair");
            ok = false;
        } else if (low < 0xDC00 || low > 0xDFFF) {
            addErrorWithCode(kBadUnicode, "Invalid low surrogate char");
            ok = false;
        } else {
            pf::appendUtf8(out, 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00));
        }
    } else {
        pf::appendUtf8(out, high);
    }
    // Added on top of the specific error, so a bad digit in the first quad leaves three errors in
    // the trace.
    if (!ok) addErrorWithCode(kBadUnicode, "Broken unicode character");
    return ok;
}

// Checks the number's form while moving c_ past it, then converts the whole span at once. The
// caller guarantees that c_ is at a '-' or a digit.
bool PJsonParser::scanNumber(JsonValue& out) {
    const char* start = c_;
    if (*c_ == '-') {
        ++c_;
        if (atEnd() || !isDigit(*c_)) {
            addErrorWithCode(kBadNumber, "No digits after initial minus");
            return false;
        }
    }
    // A zero must stand alone before the point or exponent: "0.5" and "-0" pass, "012" does not.
    if (*c_ == '0') {
        ++c_;
        if (!atEnd() && isDigit(*c_)) {
            addErrorWithCode(kBadNumber, "Leading 0 disallowed in number");
            return false;
        }
    } else {
        while (!atEnd() && isDigit(*c_)) ++c_;
    }
    if (!atEnd() && *c_ == '.') {
        ++c_;
        if (atEnd() || !isDigit(*c_)) {
            addErrorWithCode(kBadNumber, "No digits after decimal point");
            return false;
        }
        while (!atEnd() && isDigit(*c_)) ++c_;
    }
    if (!atEnd() && (*c_ == 'e' || *c_ == 'E')) {
        ++c_;
        if (!atEnd() && (*c_ == '+' || *c_ == '-')) ++c_;
        if (atEnd() || !isDigit(*c_)) {
            addErrorWithCode(kBadNumber, "No digits after exponent");
            return false;
        }
        while (!atEnd() && isDigit(*c_)) ++c_;
    }
    // The form is already checked, so only size can fail here. The leading digit may stand for at
    // most 10^164 (127 + 38 - 1): "1e164" is read, "1e165" is refused, and "1e-200" becomes zero.
    std::optional<JsonDecimal> number = JsonDecimal::fromText(std::string_view(start, static_cast<std::size_t>(c_ - start)));
    if (!number) {
        addErrorWithCode(kBadNumber, "Failed creating decimal instance");
        return false;
    }
    out = JsonValue(std::move(*number));
    return true;
}

} // namespace trevlin
