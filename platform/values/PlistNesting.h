#pragma once
// How deeply an encoded property list nests, and how far a binary one's shared references
// expand, found from its bytes alone, so that hostile documents are refused before libplist,
// whose parsing and freeing recurse once per level and copy every reference, can run out of
// stack or memory on them. Stateless and thread-safe; time and memory linear in the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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
    };

    // What one object counts for: a node costs its reader far more than a byte of text, and a
    // document full of tiny objects must not pass for a small one.
    static constexpr std::uint64_t kExpandedObjectSize = 16;

    // The shape of a "bplist00" document. Nothing when the trailer, the offset table, a
    // reference or a string is out of bounds, objects refer to themselves in a cycle, or a
    // string or key holds NUL (libplist aborts on one).
    static std::optional<BinaryShape> binaryShape(std::span<const std::uint8_t> bytes, std::size_t depthLimit);

    // The elements open at once at the deepest point of an XML document, of any name (the
    // plist element and a scalar leaf count too); comments, CDATA, processing instructions and
    // declarations are skipped, and so are quoted attribute values. Counting stops past
    // `limit` as above.
    static std::size_t xmlDepth(std::span<const std::uint8_t> bytes, std::size_t limit);
};

} // namespace pf
