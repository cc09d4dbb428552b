/*
 * Parses JSON-like lines by recursive descent with one byte of look-ahead. readLine() enters
 * object(), which calls string() for names and value() for what follows the colon, and value()
 * comes back to object() for nested ones. Each of these starts with the look-ahead on its first
 * byte and, on success, leaves it just past its last. The nesting depth and the count of values
 * left are shared by all levels and bound the work.
 */
#include "Faultline/FLRecordReader.h"

#include <unistd.h>

#include <cstdint>

#include "platform/values/Text.h"

namespace faultline {
namespace {

// One more container open for as long as it lives.
class Nesting final {
public:
    // Tied to scope, so the many early returns on damage all restore the depth.
    explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    int& depth_;
};

} // namespace

// A read that gives nothing sets the look-ahead to 0, which no grammar rule accepts, so every open
// level unwinds by itself.
void FLRecordReader::next() {
    if (used_ == filled_) {
        const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
        if (got <= 0) {
            lookAhead_ = 0;
            return;
        }
        filled_ = static_cast<std::size_t>(got);
        used_ = 0;
    }
    // Goes through unsigned char so bytes from 0x80 up stay positive and cannot be confused with
    // the 0 for end of input.
    lookAhead_ = static_cast<unsigned char>(buffer_[used_++]);
}

void FLRecordReader::skipWhiteSpace() {
    while (lookAhead_ == '\t' || lookAhead_ == '\n' || lookAhead_ == '\r' || lookAhead_ == ' ') next();
}

std::optional<pf::Dictionary> FLRecordReader::readLine() {
    lineWhole_ = false;
    if (exhausted_) return std::nullopt;
    // After a whole line the look-ahead still holds its newline, and before the first line the
    // initial 0, so one step brings in the next line's first byte.
    next();
    skipWhiteSpace();
    if (lookAhead_ != '{') return std::nullopt;
    return object(&lineWhole_);
}

pf::Dictionary FLRecordReader::object(bool* closed) {
    pf::Dictionary result;
    next();  // past "{"
    // The line's own object brings depth_ to 1, so value() can open 31 more levels inside it
    // before it refuses at 32.
    const Nesting nesting(depth_);
    skipWhiteSpace();
    if (lookAhead_ == '}') {
        if (closed) *closed = true;
        next();
        return result;
    }
    for (;;) {
        skipWhiteSpace();
        auto name = string();
        if (!name) return result;
        skipWhiteSpace();
        if (lookAhead_ != ':') return result;
        next();
        skipWhiteSpace();
        auto item = value();
        if (!item) return result;
        // A name that comes twice keeps its last value.
        result[*name] = std::move(*item);
        skipWhiteSpace();
        if (lookAhead_ == '}') {
            if (closed) *closed = true;
            next();
            return result;
        }
        if (lookAhead_ != ',') return result;
        next();
    }
}

std::optional<pf::Value> FLRecordReader::value() {
    // The count goes down before parsing, so a container costs one and each of its items one more.
    // The line's outer object is not counted, as readLine() calls object() directly.
    if (valuesLeft_ == 0) {
        exhausted_ = true;
        return std::nullopt;
    }
    --valuesLeft_;
    if (lookAhead_ == '"') {
        auto text = string();
        if (!text) return std::nullopt;
        return pf::Value(std::move(*text));
    }
    if (lookAhead_ >= '0' && lookAhead_ <= '9') {
        std::uint64_t number = 0;
        while (lookAhead_ >= '0' && lookAhead_ <= '9') {
            number = number * 10 + static_cast<std::uint64_t>(lookAhead_ - '0');
            next();
        }
        // 18446744073709551615 is held as -1 here, and flRecordNumber() casts it back to the same
        // unsigned number.
        return pf::Value(static_cast<long long>(number));
    }
    // Past the limit only a forged or garbled record goes: damage, as a bad byte would be.
    if ((lookAhead_ == '{' || lookAhead_ == '[') && depth_ >= kMaxDepth) return std::nullopt;
    if (lookAhead_ == '{') return pf::Value(object());
    if (lookAhead_ == '[') {
        pf::Array items;
        next();
        const Nesting nesting(depth_);
        for (;;) {
            skipWhiteSpace();
            if (lookAhead_ == ']') {
                next();
                break;
            }
            auto item = value();
            // A broken array still gives the items read so far. The damage shows one level up,
            // where the enclosing object finds neither a comma nor its closing brace.
            if (!item) break;
            items.push_back(std::move(*item));
            skipWhiteSpace();
            if (lookAhead_ != ',') {
                if (lookAhead_ == ']') next();
                break;
            }
            next();
        }
        return pf::Value(std::move(items));
    }
    if (lookAhead_ == 't') return literal("true") ? std::optional<pf::Value>(true) : std::nullopt;
    if (lookAhead_ == 'f') return literal("false") ? std::optional<pf::Value>(false) : std::nullopt;
    return std::nullopt;
}

bool FLRecordReader::literal(const char* word) {
    for (const char* c = word; *c != 0; ++c) {
        if (lookAhead_ != static_cast<unsigned char>(*c)) return false;
        next();
    }
    return true;
}

bool FLRecordReader::escape(std::string& out) {
    next();  // past the backslash
    switch (lookAhead_) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            next();
            const int digit = pf::hexDigitValue(static_cast<char>(lookAhead_));
            if (digit < 0) return false;
            code = code << 4 | static_cast<std::uint32_t>(digit);
        }
        pf::appendUtf8(out, static_cast<char32_t>(code));
        break;
    }
    default: return false;
    }
    next();
    return true;
}

std::optional<std::string> FLRecordReader::string() {
    if (lookAhead_ != '"') return std::nullopt;
    std::string text;
    std::size_t bytes = 0;
    next();
    while (lookAhead_ != '"') {
        // An escape counts as one towards the limit, however many bytes it takes in the file. A 0
        // means the closing quote never came.
        if (lookAhead_ == 0 || ++bytes > kMaxStringBytes) return std::nullopt;
        if (lookAhead_ == '\\') {
            if (!escape(text)) return std::nullopt;
        } else {
            text += static_cast<char>(lookAhead_);
            next();
        }
    }
    next();
    // The closing quote was found, so the line can be read on; only this text is replaced.
    if (!pf::isValidUtf8(text)) return std::string("(invalid UTF8)");
    return text;
}

} // namespace faultline
