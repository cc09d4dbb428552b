#pragma once
// How deeply an encoded property list nests, how far a binary one's shared references
// expand and what an XML one's integers hold, found from its bytes alone, so that hostile
// documents are refused before libplist, whose parsing and freeing recurse once per level and
// copy every reference, can run out of stack or memory on them, and so that it reads no
// integer wrong. Stateless and thread-safe; time and memory linear in the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pf {

class PlistNesting final {
public:
    PlistNesting() = delete;

    struct BinaryShape {
        // The containers (arrays, dictionaries, sets) on the longest path from the top object:
        // 0 for a lone scalar, 1 for a flat array. Counting stops past the limit, which then
        // comes back as limit + 1.
        std::size_t depth = 0;
        // What the top object becomes once every reference is read as a copy, as libplist
        // reads them: each object kExpandedObjectSize, a string or data its bytes on top.
        // Saturates; not worked out (0) once the depth is past its limit.
        std::uint64_t expandedSize = 0;
        // Where the bodies (past the marker) of the 16-byte integers above the signed 64-bit
        // range but within 64 bits lie: libplist reads them as negatives, the platform as the
        // range's top.
        std::vector<std::size_t> unsignedHalfIntegers;
        // A 16-byte integer below -2^63 or above 2^64 - 1, which libplist cuts to its low half.
        bool integerPast64Bits = false;
    };

    // What one object counts for: a node costs its reader far more than a byte of text, and a
    // document full of tiny objects must not pass for a small one.
    static constexpr std::uint64_t kExpandedObjectSize = 16;

    // The shape of a "bplist00" document. Nothing when the trailer, the offset table, a
    // reference or a string is out of bounds, objects refer to themselves in a cycle, or a
    // string or key holds NUL (libplist aborts on one). Integers are looked at only until
    // the depth is past its limit.
    static std::optional<BinaryShape> binaryShape(std::span<const std::uint8_t> bytes, std::size_t depthLimit);

    // The elements open at once at the deepest point of an XML document, of any name (the
    // plist element and a scalar leaf count too); comments, CDATA, processing instructions and
    // declarations are skipped, and so are quoted attribute values. Counting stops past
    // `limit` as above.
    static std::size_t xmlDepth(std::span<const std::uint8_t> bytes, std::size_t limit);

    struct XmlIntegers {
        // Why the document is no property list, or null: an <integer> that is empty, holds
        // anything but white space, one sign and decimal or "0x" hex digits, or lies past
        // 64 bits (below -2^63 or above 2^64 - 1).
        const char* refused = nullptr;
        // The document with every <integer> libplist would read otherwise (a leading zero it
        // takes for octal, a sign or spaces, the unsigned half it wraps to negative) written as
        // plain decimal digits, those past the signed range as its top; empty when there is none.
        std::string rewritten;
    };
    // The integers of an XML document as the platform reads them, so that libplist, which
    // reads one past 64 bits as -1 or 1, reads none wrong.
    static XmlIntegers xmlIntegers(std::span<const std::uint8_t> bytes);
};

} // namespace pf
