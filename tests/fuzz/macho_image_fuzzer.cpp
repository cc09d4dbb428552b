// libFuzzer entry for the Mach-O reader and symbol table: the bytes are an image in memory at
// a fixed address. No input may make it read outside them; a symbol it finds for a pc inside
// the image lies at or below that pc (plus the Thumb bit).

#include <cstdint>
#include <cstdlib>

#include "analytics/Source/TallyKLCrashMachOImage.h"
#include "analytics/Source/TallyKLCrashSymbolTable.h"

namespace {

struct Found {
    bool called = false;
    std::uint64_t address = 0;
};

void keep(std::uint64_t address, const char*, void* context) {
    auto& found = *static_cast<Found*>(context);
    found.called = true;
    found.address = address;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t base = 0x100000000;
    tally::TallyKLCrashMachOImage image;
    if (image.initialise({base, {data, size}}, "fuzzed", base) != 0) return 0;
    tally::TallyKLCrashMemoryObject section;
    image.mapSection("__TEXT", "__text", section);
    tally::TallyKLCrashSymbolTable table;
    if (table.initialise(image) != 0) return 0;
    // Frames are looked up in the image that contains them.
    for (std::uint64_t pc : {base, base + size / 2, base + size, base + image.textSize() - 1}) {
        if (!image.containsAddress(pc)) continue;
        Found found;
        const int error = table.symbolForAddress(pc, keep, &found);
        if ((error == 0) != found.called) std::abort();
        if (found.called && found.address > pc + 1) std::abort();
    }
    return 0;
}
