#pragma once
// How deeply an encoded property list nests, found from its bytes alone, so that hostile
// nesting is refused before libplist, whose parsing and freeing recurse once per level, can
// run out of stack on it. Stateless and thread-safe; time and memory linear in the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pf {

class PlistNesting final {
public:
    PlistNesting() = delete;

    // The containers (arrays, dictionaries, sets) on the longest path from the top object of
    // a "bplist00" document: 0 for a lone scalar, 1 for a flat array. Counting stops past
    // `limit`, which then comes back as limit + 1. Nothing when the trailer, the offset table,
    // a reference or a string is out of bounds, objects refer to themselves in a cycle, or a
    // string or key holds NUL (libplist aborts on one).
    static std::optional<std::size_t> binaryDepth(std::span<const std::uint8_t> bytes, std::size_t limit);

    // The elements open at once at the deepest point of an XML document, of any name (the
    // plist element and a scalar leaf count too); comments, CDATA, processing instructions and
    // declarations are skipped, and so are quoted attribute values. Counting stops past
    // `limit` as above.
    static std::size_t xmlDepth(std::span<const std::uint8_t> bytes, std::size_t limit);
};

} // namespace pf
