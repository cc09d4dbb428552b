#pragma once
// Settings files nested as deep as a test needs, written byte by byte: our own writer refuses
// the depths that matter. Each is the dictionary { "Deep": [[ ... "bottom" ... ]] } with
// `depth` containers in all (the dictionary counts), so depth 1 is { "Deep": "bottom" }.

#include <cstddef>
#include <string>

#include "platform/values/Data.h"
#include "platform/values/Value.h"

namespace pf::test {

Data nestedBinaryPlist(std::size_t depth);
Data nestedXmlPlist(std::size_t depth);
// The value under "Deep" in both, for comparing what a reader made of them.
Value nestedValue(std::size_t depth);

} // namespace pf::test
