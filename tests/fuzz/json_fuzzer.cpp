// libFuzzer entry for the JSON reader: no input may crash it; a document it reads must write
// back, and read again to a value that writes the same text (writing is deterministic, so a
// second trip must not drift).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Classes/JSON/PJsonParser.h"
#include "Classes/JSON/PJsonWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    trevlin::PJsonParser parser;
    const auto document = parser.objectWithString(text);
    trevlin::PJsonParser fragments;
    const auto fragment = fragments.fragmentWithString(text);
    // A document is a fragment too.
    if (document && !fragment) std::abort();
    if (!fragment) return 0;
    trevlin::PJsonWriter writer;
    writer.setSortKeys(true);
    const auto first = writer.stringWithFragment(*fragment);
    if (!first) return 0; // e.g. a number the writer has no text for: refused, not written wrong
    trevlin::PJsonParser again;
    const auto reread = again.fragmentWithString(*first);
    if (!reread) std::abort();
    const auto second = writer.stringWithFragment(*reread);
    if (!second || *second != *first) std::abort();
    return 0;
}
