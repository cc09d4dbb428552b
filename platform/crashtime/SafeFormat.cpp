/*
 * Formats into a fixed buffer in one pass: safeFormat() copies plain characters and, while values
 * remain, offers each placeholder to render() with the next one. Both write through Output, which
 * drops what does not fit.
 */
#include "platform/crashtime/SafeFormat.h"

namespace pf {

namespace {

class Output {
public:
    Output(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

    void put(char c) {
        // One byte stays free for the NUL: at capacity 4, "abcde" leaves "abc" and length 3.
        // Adding on the left avoids the wrap of capacity_ - 1 at capacity 0.
        if (length_ + 1 < capacity_) out_[length_++] = c;
    }
    void put(const char* text) {
        while (*text != 0) put(*text++);
    }
    void digits(std::uint64_t value, unsigned base) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // 64 bits need at most 20 digits in base 10 and 16 in base 16.
        char reversed[24];
        int n = 0;
        do {
            reversed[n++] = kDigits[value % base];
            value /= base;
        } while (value != 0);
        while (n > 0) put(reversed[--n]);
    }
    std::size_t finish() {
        if (capacity_ > 0) out_[length_] = 0;
        return length_;
    }

private:
    char* out_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

// Writes one value as `kind` asks; false for a kind not known.
bool render(Output& out, char kind, const SafeFormatArg& arg) {
    switch (kind) {
    case 'd':
        if (arg.negative()) {
            out.put('-');
            // The number is held sign-extended, so unsigned subtraction gives the magnitude even
            // of the lowest integer: -5 is held as 2^64 - 5 and yields 5.
            out.digits(0 - arg.number(), 10);
        } else {
            out.digits(arg.number(), 10);
        }
        return true;
    case 'u': out.digits(arg.number(), 10); return true;
    case 'x': out.digits(arg.number(), 16); return true;
    case 'p':
        out.put("0x");
        out.digits(arg.number(), 16);
        return true;
    case 's': out.put(arg.isText() && arg.text() != nullptr ? arg.text() : "(null)"); return true;
    default: return false;
    }
}

} // namespace

std::size_t safeFormat(char* out, std::size_t capacity, const char* format, std::initializer_list<SafeFormatArg> args) {
    Output output(out, capacity);
    const SafeFormatArg* next = args.begin();
    for (const char* at = format; *at != 0; ++at) {
        if (at[0] == '%' && at[1] == '%') {
            output.put('%');
            ++at;
        } else if (at[0] == '%' && next != args.end() && render(output, at[1], *next)) {
            ++next;
            ++at;
        } else {
            output.put(*at);
        }
    }
    return output.finish();
}

} // namespace pf
