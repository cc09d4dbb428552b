/*
 * Measures an encoded property list from its raw bytes, building no values, and finds the integers
 * that need care before parsing. For the binary form, BinaryObjects checks the trailer once and
 * then decodes one object at a time, while BinaryHeight walks from the top object, keeps one
 * result per object and adds children into their container as they finish. open must have
 * succeeded before the other BinaryObjects calls, which index the bytes by the fields it sets. For
 * the XML form a single tag scanner drives two visitors: one counts open elements, the other
 * copies the document with some integers respelled.
 */
#include "platform/values/PlistNesting.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pf {
namespace {

constexpr std::size_t kHeaderSize = 8;
// Read below as: the offset width at byte 6, the reference width at byte 7, then three 8-byte
// numbers (object count, top object, offset table position) that end exactly at byte 32.
constexpr std::size_t kTrailerSize = 32;
constexpr std::uint64_t kObjectSize = PlistNesting::kExpandedObjectSize;

// The caller has checked that width bytes are readable and that width is at most 8; more would
// shift the leading bytes out. The bytes 0x01 0x2C with width 2 give 300.
std::uint64_t bigEndian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// Containers that share children can double the expanded size at each level, so a small document
// can pass 64 bits. Subtracting in the test keeps the test itself from wrapping.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The objects of a binary property list, reached through its offset table.
class BinaryObjects final {
public:
    // Checks all that find later takes for granted about the offset table and the widths. After a
    // false answer the fields may be half set and the object must not be used.
    bool open(std::span<const std::uint8_t> bytes) {
        // The smallest length also keeps the subtraction of the trailer size below from wrapping.
        if (bytes.size() < kHeaderSize + kTrailerSize ||
            std::memcmp(bytes.data(), "bplist00", kHeaderSize) != 0)
            return false;
        bytes_ = bytes;
        objectsEnd_ = bytes.size() - kTrailerSize;
        const std::uint8_t* trailer = bytes.data() + objectsEnd_;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        count_ = bigEndian(trailer + 8, 8);
        top_ = bigEndian(trailer + 16, 8);
        const std::uint64_t table = bigEndian(trailer + 24, 8);
        // A width of 0 would divide by zero below and in find; one above 8 does not fit the 64-bit
        // result of bigEndian.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        if (count_ == 0 || top_ >= count_ || table < kHeaderSize || table > objectsEnd_) return false;
        // Dividing avoids the wrap that count_ * offsetSize_ could have: 100 bytes before the
        // trailer with 2-byte offsets hold at most 50 objects. It also bounds the count by the
        // document's length, so the casts in count and top lose nothing and the per-object vectors
        // of BinaryHeight stay in proportion to the input.
        if (count_ > (objectsEnd_ - table) / offsetSize_) return false;
        table_ = static_cast<std::size_t>(table);
        return true;
    }

    std::size_t count() const { return static_cast<std::size_t>(count_); }
    std::size_t top() const { return static_cast<std::size_t>(top_); }
    std::size_t refSize() const { return refSize_; }

    // What the walk needs to know of one object. Left at its defaults it stands for a scalar that
    // costs only the fixed object size.
    struct Object {
        bool container = false;
        std::span<const std::uint8_t> references; // refSize-wide numbers
        std::uint64_t bytes = 0; // a string's or data's
        std::optional<std::size_t> unsignedHalfAt; // a 16-byte integer's, as in BinaryShape
        bool past64Bits = false;
    };

    // Nothing when the object lies outside the bytes.
    std::optional<Object> find(std::size_t object) const {
        // The object number must be below count(): open checks it for the top object, walk for
        // each reference.
        const std::uint64_t offset = bigEndian(bytes_.data() + table_ + object * offsetSize_, offsetSize_);
        // Passing this leaves at least the marker byte readable before the trailer.
        if (offset < kHeaderSize || offset >= objectsEnd_) return std::nullopt;
        std::size_t at = static_cast<std::size_t>(offset);
        const std::uint8_t marker = bytes_[at++];
        // The high four bits give the kind and the low four a size or count, so 0xA3 is an array
        // of 3.
        const std::uint8_t kind = marker >> 4;
        const bool container = kind == 0xA || kind == 0xB || kind == 0xC || kind == 0xD;
        const bool text = kind == 0x5 || kind == 0x6;
        const bool data = kind == 0x4;
        // Integers are 2 to the power of the low bits long, so 4 means 16 bytes.
        if (kind == 0x1 && (marker & 0x0F) == 4) return wideInteger(at);
        if (!container && !text && !data) return Object{};
        std::uint64_t items = marker & 0x0F;
        // Low bits of 0xF mean that the count did not fit and follows as an integer object. In
        // 0x5F 0x10 0x14 the 0x10 announces one byte, and 0x14 makes it a string of 20 characters.
        if (items == 0x0F) {
            if (at >= objectsEnd_ || (bytes_[at] >> 4) != 0x1) return std::nullopt;
            const std::size_t width = std::size_t{1} << (bytes_[at] & 0x0F);
            ++at;
            // The marker was in range, so after the step past it the position is at most
            // objectsEnd_ and the subtraction cannot wrap.
            if (width > 8 || width > objectsEnd_ - at) return std::nullopt;
            items = bigEndian(bytes_.data() + at, width);
            at += width;
        }
        // A length past the bytes is left for libplist to refuse; counted as claimed, it only
        // makes the document look larger.
        if (data) return Object{.bytes = items};
        if (text) {
            // libplist aborts on a string or key holding NUL; the format's text never does.
            const std::size_t unit = kind == 0x6 ? 2 : 1;
            // Checked before the loop reads, and by division, so that neither the reads nor items
            // * unit can run past their range.
            if (items > (objectsEnd_ - at) / unit) return std::nullopt;
            for (std::size_t i = 0; i < items; ++i) {
                const std::uint8_t* c = bytes_.data() + at + i * unit;
                // A two-byte unit is NUL only when both bytes are zero; 0x00 0x41 is the letter A
                // and passes.
                if (c[0] == 0 && (unit == 1 || c[1] == 0)) return std::nullopt;
            }
            return Object{.bytes = items * unit};
        }
        // A dictionary counts pairs and stores all key references, then all value references, so 3
        // pairs give 6 references and keys are measured like any child.
        const std::uint64_t refs = kind == 0xD ? items * 2 : items;
        // The first test is needed because items * 2 wraps for a huge claimed count and could then
        // look small enough.
        if (items > objectsEnd_ || refs > (objectsEnd_ - at) / refSize_) return std::nullopt;
        return Object{.container = true, .references = bytes_.subspan(at, static_cast<std::size_t>(refs) * refSize_)};
    }

private:
    // The format's 16-byte integer is signed; writers use it for the unsigned half only.
    Object wideInteger(std::size_t at) const {
        constexpr std::size_t kHalf = 8;
        Object integer;
        if (2 * kHalf > bytes_.size() - at) return integer; // cut short: left for libplist to refuse
        const std::uint64_t high = bigEndian(bytes_.data() + at, kHalf);
        const std::uint64_t low = bigEndian(bytes_.data() + at + kHalf, kHalf);
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // Values from 2^63 to 2^64 - 1 have a zero high half and the top bit of the low half set.
        // The other accepted shapes are a zero high half with a small low half, and a
        // sign-extended negative: -1 has all bits set in both halves, and -2^63 has a low half of
        // exactly kMax + 1.
        if (high == 0 && low > kMax) {
            integer.unsignedHalfAt = at;
        } else if (!(high == 0 || (high == std::numeric_limits<std::uint64_t>::max() && low > kMax))) {
            integer.past64Bits = true;
        }
        return integer;
    }

    std::span<const std::uint8_t> bytes_;
    // Where the trailer starts; objects and the offset table must end by here.
    std::size_t objectsEnd_ = 0;
    std::size_t table_ = 0;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t top_ = 0;
};

// Longest container path and expanded size below each object, worked out once per object
// (objects may be shared) on a stack of our own instead of the call stack.
class BinaryHeight final {
public:
    using Shape = PlistNesting::BinaryShape;

    // Keeps a reference to the objects, which must outlive it. An instance serves one call of of,
    // because the walk leaves its marks and findings in the members.
    BinaryHeight(const BinaryObjects& objects, std::size_t limit)
        : objects_(objects), limit_(limit), height_(objects.count(), kUnknown), size_(objects.count(), 0) {}

    std::optional<Shape> of(std::size_t root) {
        // walk builds its Shape at several exits, so the findings gathered by enter are attached
        // here, once for all of them.
        auto shape = walk(root);
        if (shape) {
            shape->unsignedHalfIntegers = std::move(unsignedHalf_);
            shape->integerPast64Bits = past64Bits_;
        }
        return shape;
    }

private:
    // Each round either closes the container on top of the stack or takes its next reference. For
    // an array holding a number and an array with one number, the inner array closes with height 1
    // and size 32, the outer one with height 2 and size 64.
    std::optional<Shape> walk(std::size_t root) {
        // enter answers false for two reasons: failed_ set means a malformed object, which gives
        // no shape, and otherwise the limit was reached.
        if (!enter(root)) return failed_ ? std::nullopt : std::optional(tooDeep());
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.refs.empty()) {
                // Copied out first, because frame refers into the stack and is gone after
                // pop_back.
                const std::size_t height = frame.deepestChild + 1;
                const std::uint64_t size = frame.size;
                // Replaces the kOnPath mark, so that a later reference to this object is a shared
                // child and no longer a cycle.
                height_[frame.object] = static_cast<std::uint32_t>(height);
                size_[frame.object] = size;
                stack_.pop_back();
                if (stack_.empty()) return Shape{.depth = height, .expandedSize = size};
                stack_.back().deepestChild = std::max(stack_.back().deepestChild, height);
                stack_.back().size = saturatingAdd(stack_.back().size, size);
                continue;
            }
            const std::size_t child = static_cast<std::size_t>(bigEndian(frame.refs.data(), objects_.refSize()));
            frame.refs = frame.refs.subspan(objects_.refSize());
            // The reference comes straight from the document and would otherwise index past
            // height_.
            if (child >= height_.size()) return std::nullopt;
            // The child is still open further down the stack, so it contains itself.
            if (height_[child] == kOnPath) return std::nullopt;
            // Already measured: its size counts again, as each reference is a copy, but it is not
            // walked again, which keeps the time linear. The depth must be tested here, since the
            // child may hang lower than before: 510 open containers and a child of height 3 make
            // 513, past a limit of 512.
            if (height_[child] != kUnknown) {
                if (stack_.size() + height_[child] > limit_) return tooDeep();
                frame.deepestChild = std::max<std::size_t>(frame.deepestChild, height_[child]);
                frame.size = saturatingAdd(frame.size, size_[child]);
                continue;
            }
            // enter may grow the stack and move its frames, so frame must not be used after this
            // call.
            if (!enter(child)) return failed_ ? std::nullopt : std::optional(tooDeep());
        }
        // Reached only when the top object is a scalar, which enter records without pushing; the
        // depth stays 0.
        return Shape{.expandedSize = size_[root]};
    }

    // Two marks that share height_ with real heights: not reached yet, and open on the stack now.
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
    static constexpr std::uint32_t kOnPath = 0xFFFFFFFE;

    struct Frame {
        std::size_t object;
        // The references still to visit; walk cuts one from the front each round, and an empty
        // span means the container is done.
        std::span<const std::uint8_t> refs;
        std::size_t deepestChild = 0;
        std::uint64_t size = kObjectSize;
    };

    Shape tooDeep() const { return Shape{.depth = limit_ + 1}; }

    // Pushes a container, or records a scalar (height 0) and counts it into the container
    // holding it; false on a fault or past the limit.
    bool enter(std::size_t object) {
        const auto found = objects_.find(object);
        if (!found) {
            failed_ = true;
            return false;
        }
        if (!found->container) {
            height_[object] = 0;
            // A string of 10 bytes counts 16 + 10 = 26.
            size_[object] = saturatingAdd(kObjectSize, found->bytes);
            if (found->unsignedHalfAt) unsignedHalf_.push_back(*found->unsignedHalfAt);
            past64Bits_ = past64Bits_ || found->past64Bits;
            // A scalar gets no frame, so it is added to its container here, while a container is
            // added when it is popped. Its height of 0 cannot change deepestChild.
            if (!stack_.empty()) stack_.back().size = saturatingAdd(stack_.back().size, size_[object]);
            return true;
        }
        // The new container would be number stack_.size() + 1 on the path. failed_ stays false,
        // which tells walk that this is the limit and not a fault.
        if (stack_.size() + 1 > limit_) return false;
        // Marked before any child is read, so that even a direct reference to itself is caught.
        height_[object] = kOnPath;
        stack_.push_back({object, found->references});
        return true;
    }

    const BinaryObjects& objects_;
    const std::size_t limit_;
    std::vector<std::uint32_t> height_;
    std::vector<std::uint64_t> size_;
    std::vector<Frame> stack_;
    std::vector<std::size_t> unsignedHalf_;
    bool past64Bits_ = false;
    bool failed_ = false;
};

} // namespace

std::optional<PlistNesting::BinaryShape> PlistNesting::binaryShape(std::span<const std::uint8_t> bytes,
                                                                   std::size_t depthLimit) {
    BinaryObjects objects;
    if (!objects.open(bytes)) return std::nullopt;
    return BinaryHeight(objects, depthLimit).of(objects.top());
}

namespace {

// Calls visit(at, next) for each tag or declaration, `at` its '<' and `next` just past its '>'
// (npos for one never closed); comments, CDATA and processing instructions are skipped. Stops
// when visit answers false.
template <typename Visit>
void forEachXmlTag(std::string_view text, Visit visit) {
    // Where the construct opened at `at` ends, or npos when it never does.
    const auto skipPast = [&](std::size_t at, std::string_view closing) {
        const std::size_t end = text.find(closing, at);
        return end == std::string_view::npos ? end : end + closing.size();
    };
    std::size_t at = text.find('<');
    while (at != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        std::size_t next;
        if (rest.starts_with("<!--")) {
            // The search starts past the opening, so that the dashes of the opening cannot also
            // serve as the closing.
            next = skipPast(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            next = skipPast(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            next = skipPast(at + 2, "?>");
        } else {
            // A tag or a declaration: up to its '>' outside quotes and, for a declaration's
            // internal subset, outside brackets.
            char quote = 0;
            int brackets = 0;
            next = std::string_view::npos;
            for (std::size_t i = at + 1; i < text.size(); ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    // Held at zero: a stray closing bracket would otherwise make the count
                    // negative, and no later '>' would end the tag.
                    brackets = std::max(0, brackets - 1);
                } else if (c == '>' && brackets == 0) {
                    next = i + 1;
                    break;
                }
            }
            // The visitor also sees a tag that never closes, with npos, before the loop ends on
            // it.
            if (!visit(at, next)) return;
        }
        if (next == std::string_view::npos) break;
        at = text.find('<', next);
    }
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of an integer element's text, or a reason to refuse it.
struct IntegerText {
    // Meaningful only while refused is null.
    std::int64_t value = 0;
    const char* refused = nullptr;
};

// Trims white space, takes one sign and an optional hex prefix, then gathers the magnitude
// unsigned so that 2^63 fits before the sign is applied. The text " -0x1F " gives -31.
IntegerText readIntegerText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isXmlSpace(text[i])) ++i;
    std::size_t end = text.size();
    while (end > i && isXmlSpace(text[end - 1])) --end;
    const bool negative = i < end && text[i] == '-';
    if (i < end && (text[i] == '-' || text[i] == '+')) ++i;
    unsigned base = 10;
    // At least one character must follow the prefix; a bare "0x" is read as decimal and refused at
    // its x.
    if (end - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches text of white space alone and a sign with nothing after it.
    if (i == end) return {0, "empty integer"};
    std::uint64_t magnitude = 0;
    for (; i < end; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            // Setting bit 0x20 turns a capital into its small letter, so both F and f give 15.
            digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            return {0, "integer holding other characters than digits"};
        }
        // Tested before multiplying, since a wrapped product cannot be told from a good one. At a
        // magnitude of 1844674407370955161 in decimal, a next digit of 5 gives exactly 2^64 - 1
        // and passes, while 6 is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return {0, "integer past 64 bits"};
        magnitude = magnitude * base + digit;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative side reaches one further than the positive. That last value is named
        // outright, because its magnitude does not fit the signed type and could not be negated
        // there.
        if (magnitude > kMax + 1) return {0, "integer past 64 bits"};
        return {magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude)};
    }
    // The platform reads the unsigned half too; the nearest value a 64-bit signed integer holds.
    return {static_cast<std::int64_t>(std::min(magnitude, kMax))};
}

// Whether libplist reads `text` as `value`: a plain decimal, no leading zero (octal to it).
bool readsPlainly(std::string_view text, std::int64_t value) {
    // Compares the text with the one spelling to_chars gives, so "007", "+7", " 7" and "0x7" all
    // differ from "7". The longest result has 20 characters, so the buffer is always large enough.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    return text == std::string_view(digits, static_cast<std::size_t>(written.ptr - digits));
}

} // namespace

std::size_t PlistNesting::xmlDepth(std::span<const std::uint8_t> bytes, std::size_t limit) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t depth = 0, deepest = 0;
    bool tooDeep = false;
    forEachXmlTag(text, [&](std::size_t at, std::size_t next) {
        const std::string_view rest = text.substr(at);
        const bool declaration = rest.starts_with("<!");
        const bool closing = rest.starts_with("</");
        // A tag spans at least two characters, so next - 2 is within the text. An element closed
        // in its own tag adds no depth.
        const bool empty = next != std::string_view::npos && text[next - 2] == '/';
        if (closing) {
            // A stray closing tag leaves the depth at zero instead of wrapping it to a huge
            // number.
            depth = depth > 0 ? depth - 1 : 0;
        } else if (!declaration && !empty) {
            // An unfinished tag counts as open: the reader may still take it as one.
            if (++depth > limit) {
                tooDeep = true;
                return false;
            }
            deepest = std::max(deepest, depth);
        }
        return true;
    });
    return tooDeep ? limit + 1 : deepest;
}

PlistNesting::XmlIntegers PlistNesting::xmlIntegers(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    constexpr std::string_view kOpen = "<integer", kClose = "</integer>";
    XmlIntegers result;
    // Everything before this position is already in the output. Text is copied only when an
    // integer changes, so a document that needs no change costs no copy.
    std::size_t copied = 0; // of `text` into result.rewritten
    forEachXmlTag(text, [&](std::size_t at, std::size_t next) {
        const std::string_view tag = text.substr(at, next == std::string_view::npos ? next : next - at);
        // The name must end right after "integer"; a longer name that merely begins with it is
        // another element.
        if (!tag.starts_with(kOpen) || tag.size() == kOpen.size() ||
            !(tag[kOpen.size()] == '>' || tag[kOpen.size()] == '/' || isXmlSpace(tag[kOpen.size()])))
            return true;
        if (next == std::string_view::npos) return false; // libplist refuses the unclosed tag
        if (tag.ends_with("/>")) {
            result.refused = "empty integer";
            return false;
        }
        // Its text runs to its closing tag; markup inside (a comment, CDATA, an entity's '&')
        // is nothing a number is written with.
        const std::size_t end = text.find('<', next);
        if (end == std::string_view::npos || text.substr(end, kClose.size()) != kClose) {
            result.refused = "integer holding markup";
            return false;
        }
        const std::string_view digits = text.substr(next, end - next);
        const IntegerText read = readIntegerText(digits);
        if (read.refused) {
            result.refused = read.refused;
            return false;
        }
        // 18446744073709551615 was read as 9223372036854775807, so it differs from its text and is
        // replaced, just like a leading zero.
        if (!readsPlainly(digits, read.value)) {
            if (result.rewritten.empty()) result.rewritten.reserve(text.size());
            // Copies up to and including the opening tag. The old digits are then skipped by
            // moving copied to the closing tag, which goes out with the next piece.
            result.rewritten.append(text.substr(copied, next - copied));
            result.rewritten.append(std::to_string(read.value));
            copied = end;
        }
        return true;
    });
    // A refusal may come after earlier integers were rewritten; the half-built document must not
    // be taken for a whole one.
    if (result.refused) result.rewritten.clear();
    else if (copied > 0) result.rewritten.append(text.substr(copied));
    return result;
}

} // namespace pf
