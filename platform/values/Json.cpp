/*
 * Turns Value trees into compact JSON text and JSON text back into Value trees. Both directions
 * recurse over the tree: Writer appends to one string as it goes, and Parser moves one byte
 * cursor, pos_, through the input. A step that fails stores a message in problem_ and returns
 * false or an empty optional, which its callers hand up to Json::serialize or Json::parse, where
 * it becomes an Error. The cursor stays where parsing stopped, so it doubles as the reported
 * offset. A Writer or Parser serves a single call, since neither resets its state.
 */
#include "platform/values/Json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/values/Text.h"

namespace pf {
namespace {

// Bounds the parser's recursion, and with it the stack that deeply nested input can use. The top
// value has depth 0, so 513 nested arrays parse if the innermost is empty, while a scalar inside
// them would have depth 513 and fail.
constexpr int kMaxDepth = 512;

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, surrogates or values
// above U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    // Goes through unsigned char because plain char may be signed, and bytes from 0x80 up would
    // then compare as negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t n = 0;
    // The range of the second byte is narrowed for four lead bytes: E0 80 80 and F0 80 80 80 would
    // be overlong, ED A0 80 is the surrogate U+D800, and F4 90 80 80 lies past U+10FFFF. C0, C1
    // and F5 to FF start no valid sequence.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Has to precede the reads below, which would otherwise run past the end when the text stops
    // inside a sequence.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which escape() ensures. Each
// continuation byte carries six bits: 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Writer final {
public:
    // When this returns false, out_ holds the document up to the refused value, so the caller must
    // discard it.
    bool write(const Value& value) {
        switch (value.type()) {
        case Value::Type::Nil: out_ += "null"; return true;
        case Value::Type::Bool: out_ += *value.asBool() ? "true" : "false"; return true;
        case Value::Type::Integer: out_ += std::to_string(*value.asInteger()); return true;
        case Value::Type::Real: return real(*value.asReal());
        case Value::Type::String: return string(*value.asString());
        case Value::Type::Data: return refuse("data has no JSON form");
        case Value::Type::Date: return refuse("a date has no JSON form");
        case Value::Type::Array: {
            out_ += '[';
            bool first = true;
            for (const Value& item : *value.asArray()) {
                if (!first) out_ += ',';
                first = false;
                if (!write(item)) return false;
            }
            out_ += ']';
            return true;
        }
        case Value::Type::Dictionary: {
            out_ += '{';
            bool first = true;
            for (const auto& [key, item] : *value.asDictionary()) {
                if (!first) out_ += ',';
                first = false;
                if (!string(key)) return false;
                out_ += ':';
                if (!write(item)) return false;
            }
            out_ += '}';
            return true;
        }
        }
        return refuse("unknown value type");
    }

    std::string& text() { return out_; }
    const std::string& problem() const { return problem_; }

private:
    bool real(double d) {
        if (!std::isfinite(d)) return refuse("a non-finite number has no JSON form");
        // The shortest form of a double needs at most 24 characters, as in
        // -1.7976931348623157e+308, so to_chars has room and its error code is not consulted.
        char buf[32];
        const auto result = std::to_chars(buf, buf + sizeof buf, d);
        const std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
        out_ += text;
        // to_chars writes 3.0 as "3", which Parser::number would read back as an integer; the
        // suffix makes it "3.0". A form such as "1e+30" already reads as a real.
        if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
        return true;
    }

    bool string(std::string_view s) {
        out_ += '"';
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            // Multi-byte sequences are checked and copied whole, so the switch below sees ASCII
            // bytes alone.
            if (c >= 0x80) {
                const std::size_t n = utf8SequenceLength(s, i);
                if (n == 0) return refuse("text is not valid UTF-8");
                out_.append(s.substr(i, n));
                i += n;
                continue;
            }
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out_ += esc;
                } else {
                    out_ += static_cast<char>(c);
                }
            }
            ++i;
        }
        out_ += '"';
        return true;
    }

    bool refuse(const char* what) {
        problem_ = what;
        return false;
    }

    std::string out_;
    std::string problem_;
};

class Parser final {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Accepts one value with optional space on either side. For "1 2" the value ends after the 1,
    // and the leftover 2 is refused at offset 2.
    std::optional<Value> document() {
        auto value = parseValue(0);
        if (!value) return std::nullopt;
        skipSpace();
        if (pos_ != s_.size()) return fail("unexpected text after the value");
        return value;
    }

    std::string problem() const { return problem_ + " at offset " + std::to_string(pos_); }

private:
    // The first character alone picks the branch. number() is the fallback, so it also reports
    // characters that cannot begin a value.
    std::optional<Value> parseValue(int depth) {
        if (depth > kMaxDepth) return fail("nesting too deep");
        skipSpace();
        if (pos_ >= s_.size()) return fail("unexpected end of text");
        switch (s_[pos_]) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': {
            auto s = string();
            if (!s) return std::nullopt;
            return Value(std::move(*s));
        }
        case 't': return literal("true", Value(true));
        case 'f': return literal("false", Value(false));
        case 'n': return literal("null", Value());
        default: return number();
        }
    }

    std::optional<Value> object(int depth) {
        ++pos_;
        Dictionary dict;
        skipSpace();
        // The one place where a '}' may come without a member before it. After a comma the loop
        // insists on a key, so {"a":1,} is refused.
        if (consume('}')) return Value(std::move(dict));
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a key");
            auto key = string();
            if (!key) return std::nullopt;
            skipSpace();
            if (!consume(':')) return fail("expected ':'");
            auto value = parseValue(depth + 1);
            if (!value) return std::nullopt;
            dict[std::move(*key)] = std::move(*value);
            skipSpace();
            if (consume('}')) return Value(std::move(dict));
            if (!consume(',')) return fail("expected ',' or '}'");
        }
    }

    std::optional<Value> array(int depth) {
        ++pos_;
        Array items;
        skipSpace();
        if (consume(']')) return Value(std::move(items));
        for (;;) {
            // A ']' straight after a comma ends up in number(), which refuses it; that is how [1,]
            // fails.
            auto value = parseValue(depth + 1);
            if (!value) return std::nullopt;
            items.push_back(std::move(*value));
            skipSpace();
            if (consume(']')) return Value(std::move(items));
            if (!consume(',')) return fail("expected ',' or ']'");
        }
    }

    // Expects the cursor on the opening quote and leaves it just past the closing one. Keys and
    // string values both come through here.
    std::optional<std::string> string() {
        ++pos_; // opening quote
        std::string out;
        while (pos_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) return fail("control character in a string");
            if (c == '\\') {
                if (!escape(out)) return std::nullopt;
                // escape() has already moved the cursor past the whole escape, so nothing is added
                // here.
                continue;
            }
            const std::size_t n = utf8SequenceLength(s_, pos_);
            if (n == 0) return fail("text is not valid UTF-8");
            out.append(s_.substr(pos_, n));
            pos_ += n;
        }
        return fail("unterminated string");
    }

    // Expects the cursor on the backslash. Appends the decoded character to `out` and, on success,
    // leaves the cursor after the last character of the escape.
    bool escape(std::string& out) {
        if (++pos_ >= s_.size()) return failed("unterminated escape");
        const char c = s_[pos_++];
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        // Steps back onto the offending letter, so that the reported offset points at it.
        default: --pos_; return failed("bad escape");
        }
        auto unit = hex4();
        if (!unit) return false;
        std::uint32_t cp = *unit;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return failed("lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
                return failed("lone high surrogate");
            pos_ += 2;
            auto low = hex4();
            if (!low) return false;
            if (*low < 0xDC00 || *low > 0xDFFF) return failed("lone high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        appendUtf8(out, cp);
        return true;
    }

    std::optional<std::uint32_t> hex4() {
        if (pos_ + 4 > s_.size()) return fail("bad \\u escape");
        std::uint32_t v = 0;
        const auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
        // from_chars stops quietly at the first character that is no hex digit, so "12x4" yields
        // 0x12 without an error; comparing the end pointer enforces all four digits. The cursor
        // has not moved yet and marks the start of the digits.
        if (r.ec != std::errc() || r.ptr != s_.data() + pos_ + 4) return fail("bad \\u escape");
        pos_ += 4;
        return v;
    }

    std::optional<Value> number() {
        // The scan below checks the JSON grammar and finds the end of the number; the conversion
        // then works on exactly the characters from here to pos_.
        const std::size_t start = pos_;
        bool isReal = false;
        consume('-');
        // A leading zero stands alone: "01" ends the number after the 0 and fails later.
        if (!consume('0') && !digits()) return fail("unexpected character");
        if (consume('.')) {
            isReal = true;
            if (!digits()) return fail("expected a digit");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            isReal = true;
            // Takes one sign at most: in "1e+-5" the '-' is left over and digits() fails on it.
            if (!consume('+')) consume('-');
            if (!digits()) return fail("expected a digit");
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        if (!isReal) {
            std::int64_t i = 0;
            // An integer that does not fit falls through to the double conversion:
            // 9223372036854775807 stays an integer, while 9223372036854775808 becomes a real.
            if (std::from_chars(first, last, i).ec == std::errc()) return Value(static_cast<long long>(i));
        }
        double d = 0;
        if (std::from_chars(first, last, d).ec != std::errc()) {
            // Too small for a double has a nearest one, zero; too large has none.
            if (const auto nearest = parseDouble(std::string_view(first, static_cast<std::size_t>(last - first))))
                return Value(*nearest);
            // The scan has already passed the number, so the cursor goes back to report where it
            // begins.
            pos_ = start;
            return fail("number out of range");
        }
        return Value(d);
    }

    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    std::optional<Value> literal(std::string_view word, Value value) {
        // substr shortens itself at the end of the text, so a cut-off "tru" compares unequal
        // instead of reading too far. Letters after the word are left for the caller to refuse.
        if (s_.substr(pos_, word.size()) != word) return fail("unexpected character");
        pos_ += word.size();
        return value;
    }

    bool consume(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    // Converts to an empty optional of any type.
    std::nullopt_t fail(const char* what) {
        problem_ = what;
        return std::nullopt;
    }
    // The counterpart of fail() for functions returning bool, to which std::nullopt does not
    // convert.
    bool failed(const char* what) {
        problem_ = what;
        return false;
    }

    // A view, not a copy: the text must outlive the parser.
    std::string_view s_;
    // Stays at or below s_.size(), which the substr calls and the bounds checks rely on.
    std::size_t pos_ = 0;
    std::string problem_;
};

} // namespace

std::optional<std::string> Json::serialize(const Value& value, Error* error) {
    Writer writer;
    if (!writer.write(value)) {
        if (error)
            *error = Error(kErrorDomain, kWriteInvalidError,
                           {{Error::kLocalizedDescriptionKey, "Invalid value for JSON: " + writer.problem()}});
        return std::nullopt;
    }
    // text() gives a mutable reference so that the finished string can be moved out; the writer is
    // not used afterwards.
    return std::move(writer.text());
}

std::optional<Value> Json::parse(std::string_view text, Error* error) {
    Parser parser(text);
    auto value = parser.document();
    // `error` is written on failure alone, so a caller must test the result and not the error.
    if (!value && error)
        *error = Error(kErrorDomain, kReadCorruptError,
                       {{Error::kLocalizedDescriptionKey, "Malformed JSON: " + parser.problem()}});
    return value;
}

} // namespace pf
