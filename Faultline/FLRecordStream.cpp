/*
 * Builds JSON lines piece by piece. The member and element calls place a comma if one is due, then
 * send their text through quoted() or number() into put(), which gathers bytes until endLine() or
 * a full buffer sends them out. comma_ tells whether the next item follows a sibling. Callers open
 * a line with sectionStart(), close the containers they opened inside it, and finish with
 * endLine().
 */
#include "Faultline/FLRecordStream.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace faultline {
namespace {

// Length of the well-formed UTF-8 sequence at `s`, 0 when it is not one.
unsigned utf8Length(const unsigned char* s) {
    // 0xc0 and 0xc1 could only start overlong forms and bytes above 0xf4 only codes past U+10FFFF,
    // so no length is given for them.
    const unsigned char lead = s[0];
    unsigned length;
    unsigned minimum;
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) { length = 2; minimum = 0x80; }
    else if (lead >= 0xe0 && lead <= 0xef) { length = 3; minimum = 0x800; }
    else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; minimum = 0x10000; }
    else return 0;
    // The shift keeps just the lead's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four. C3 A9 gives 3 << 6 | 0x29 = 0xe9.
    std::uint32_t code = lead & (0x7f >> length);
    for (unsigned i = 1; i < length; ++i) {
        // The string's closing 0 fails this test too, so a sequence cut off at the end is never
        // read past it.
        if ((s[i] & 0xc0) != 0x80) return 0;
        code = code << 6 | (s[i] & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

// A write a signal interrupts, or one taking only part of the bytes, goes on with the rest:
// dropped, they would leave a line missing, or a last line that reads whole with its end gone.
void writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(fd, bytes, length);
        if (wrote > 0) {
            bytes += wrote;
            length -= static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

} // namespace

void FLRecordStream::put(const char* bytes, unsigned length) {
    // What is buffered goes out first, so the order of bytes holds even when a long piece bypasses
    // the buffer. With 4094 bytes waiting, a 6-byte escape causes a flush and starts at 0.
    if (used_ + length > sizeof buffer_) flush();
    if (length > sizeof buffer_) {
        writeAll(fd_, bytes, length);
        return;
    }
    std::memcpy(buffer_ + used_, bytes, length);
    used_ += length;
}

void FLRecordStream::flush() {
    if (used_ > 0) writeAll(fd_, buffer_, used_);
    used_ = 0;
}

void FLRecordStream::comma() {
    if (comma_) put(",", 1);
}

void FLRecordStream::openObject() {
    comma();
    put("{", 1);
    ++depth_;
    comma_ = false;
}

void FLRecordStream::openArray() {
    comma();
    put("[", 1);
    ++depth_;
    comma_ = false;
}

// Clears the flag after the colon, so the value that follows gets no comma before it.
void FLRecordStream::key(const char* name) {
    comma();
    quoted(name);
    put(":", 1);
    comma_ = false;
}

void FLRecordStream::close(char bracket) {
    put(&bracket, 1);
    if (depth_ > 0) --depth_;
    // The closed container is a value of its parent: a sibling after it needs a comma, even
    // when the container stayed empty.
    comma_ = depth_ > 0;
}

void FLRecordStream::closeObject() { close('}'); }
void FLRecordStream::closeArray() { close(']'); }

void FLRecordStream::endLine() {
    // From depth 1 this reaches 0 and clears comma_, so the next line starts without a comma.
    close('}');
    put("\n", 1);
    flush();
}

void FLRecordStream::sectionStart(const char* name) {
    openObject();
    key(name);
}

void FLRecordStream::stringMember(const char* name, const char* value) {
    key(name);
    quoted(value);
    comma_ = true;
}

void FLRecordStream::numberMember(const char* name, std::uint64_t value) {
    key(name);
    number(value);
    comma_ = true;
}

void FLRecordStream::boolMember(const char* name, unsigned value) {
    key(name);
    if (value == 1) put("true", 4);
    else put("false", 5);
    comma_ = true;
}

void FLRecordStream::stringElement(const char* value) {
    comma();
    quoted(value);
    comma_ = true;
}

void FLRecordStream::quoted(const char* text) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (text == nullptr) text = "(null)";
    put("\"", 1);
    for (auto* s = reinterpret_cast<const unsigned char*>(text); *s != 0;) {
        const unsigned char c = *s;
        if (c == '"' || c == '\\') {
            const char pair[2] = {'\\', static_cast<char>(c)};
            put(pair, 2);
            ++s;
        } else if (c < 0x20) {
            const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
            put(escape, 6);
            ++s;
        } else if (const unsigned length = utf8Length(s); length > 0) {
            put(reinterpret_cast<const char*>(s), length);
            s += length;
        } else {
            put("\\ufffd", 6);
            ++s;
        }
    }
    put("\"", 1);
}

// Digits are filled in from the end: 305 lands in places 17 to 19 and goes out as 3 bytes. The
// largest 64-bit value needs all 20 places, and the do loop makes 0 come out as one digit.
void FLRecordStream::number(std::uint64_t value) {
    char digits[20];
    unsigned at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put(digits + at, sizeof digits - at);
}

} // namespace faultline
