/*
 * Names the function at an address by scanning a Mach-O image's symbol entries one by one, so
 * their order in the table need not be sorted. Setup checks the load commands, maps __LINKEDIT and
 * locates the entries and strings inside it; until that has succeeded once, lookups answer an
 * error. A lookup turns pc into an offset from the image's header, keeps the closest defined entry
 * at or below it, and checks that entry's name before handing it to the callback.
 */
#include "analytics/Source/TallyKLCrashSymbolTable.h"

#include <cstring>

namespace tally {

namespace {

constexpr std::size_t kSymtabCommandSize = 24;
constexpr std::size_t kDysymtabCommandSize = 24;  // the head and the ranges read here
constexpr std::size_t kEntrySize32 = 12;
constexpr std::size_t kEntrySize64 = 16;
// Defined in a section (N_SECT), not a debugging entry (N_STAB bits clear): ignoring N_EXT
// and N_PEXT, the type must read 0x0E.
constexpr std::uint8_t kTypeMask = 0xEE;
constexpr std::uint8_t kDefinedInSection = 0x0E;

} // namespace

int TallyKLCrashSymbolTable::initialise(const TallyKLCrashMachOImage& image) {
    image_ = &image;
    const std::uint8_t* symtab = image.findCommand(TallyKLCrashMachOImage::kLoadCommandSymbolTable);
    if (!symtab) return kKLCrashENotFound;
    const std::uint8_t* dysymtab = image.findCommand(TallyKLCrashMachOImage::kLoadCommandDynamicSymbolTable);
    // The last words read from both commands start at offset 20 and take four bytes, so a command
    // shorter than 24 bytes would be read past its end.
    if (image.commandWord(symtab, 4) < kSymtabCommandSize ||
        (dysymtab && image.commandWord(dysymtab, 4) < kDysymtabCommandSize))
        return kKLCrashEInvalidArgument;
    if (image.mapSegment("__LINKEDIT", linkedit_) != kKLCrashESuccess) return kKLCrashEInternal;

    const std::uint32_t symbolOffset = image.commandWord(symtab, 8);
    symbolCount_ = image.commandWord(symtab, 12);
    const std::uint32_t stringOffset = image.commandWord(symtab, 16);
    stringsSize_ = image.commandWord(symtab, 20);
    const std::uint64_t entrySize = image.is64Bit() ? kEntrySize64 : kEntrySize32;
    const auto& mapping = linkedit_.mapping;
    // Both offsets count from the start of the file, the mapping from the segment's file offset:
    // 0x8200 in a segment at 0x8000 is 0x200 into the mapping. A smaller offset would wrap in the
    // subtraction below.
    if (symbolOffset < linkedit_.fileOffset || stringOffset < linkedit_.fileOffset) return kKLCrashEInternal;
    const std::uint8_t* symbols =
        mapping.remap(mapping.taskAddress(), symbolOffset - linkedit_.fileOffset, symbolCount_ * entrySize);
    const char* strings = reinterpret_cast<const char*>(
        mapping.remap(mapping.taskAddress(), stringOffset - linkedit_.fileOffset, stringsSize_));
    if (!symbols || !strings) return kKLCrashEInternal;

    if (dysymtab) {
        const Range locals{image.commandWord(dysymtab, 8), image.commandWord(dysymtab, 12)};
        const Range globals{image.commandWord(dysymtab, 16), image.commandWord(dysymtab, 20)};
        // Summed in 64 bits, because a first of 0xFFFFFFFF with a count of 2 would wrap to 1 and
        // pass. The check also keeps the 32-bit loop bound in searchRange from wrapping.
        for (const auto& range : {locals, globals}) {
            if (std::uint64_t{range.first} + range.count > symbolCount_) return kKLCrashEInvalidArgument;
        }
        locals_ = locals;
        globals_ = globals;
    }
    // Only a whole table answers lookups: one that failed half way has no string table to name from.
    symbols_ = symbols;
    strings_ = strings;
    return kKLCrashESuccess;
}

TallyKLCrashSymbolTable::Entry TallyKLCrashSymbolTable::entry(std::uint32_t index) const {
    const auto& order = image_->byteOrder();
    const std::uint8_t* at = symbols_ + std::size_t{index} * (image_->is64Bit() ? kEntrySize64 : kEntrySize32);
    Entry e;
    // Copied with memcpy, as an entry may lie at any alignment, then swapped from the image's byte
    // order.
    std::memcpy(&e.stringIndex, at, 4);
    e.stringIndex = order.swap32(e.stringIndex);
    e.type = at[4];
    e.section = at[5];
    std::memcpy(&e.description, at + 6, 2);
    e.description = order.swap16(e.description);
    if (image_->is64Bit()) {
        std::memcpy(&e.value, at + 8, 8);
        e.value = order.swap64(e.value);
    } else {
        std::uint32_t value;
        std::memcpy(&value, at + 8, 4);
        e.value = order.swap32(value);
    }
    return e;
}

void TallyKLCrashSymbolTable::searchRange(Range range, std::uint64_t offset, std::optional<Entry>& best) const {
    const std::uint64_t text = image_->textAddress();
    for (std::uint32_t i = range.first; i < range.first + range.count; ++i) {
        const Entry candidate = entry(i);
        // Unsigned on purpose: a value of 0x0FF0 with __TEXT at 0x1000 wraps to a huge distance,
        // beyond any offset inside the image, and is passed over.
        if ((candidate.type & kTypeMask) != kDefinedInSection || candidate.value - text > offset) continue;
        if (!best || candidate.value - text > best->value - text) best = candidate;
    }
}

int TallyKLCrashSymbolTable::symbolForAddress(std::uint64_t pc, TallyKLCrashSymbolCallback callback,
                                              void* context) const {
    if (!symbols_) return kKLCrashEInvalidArgument;
    // Measured from __TEXT's start, not as pc − slide: an image's addresses may wrap around
    // the top of the address space, and a symbol below __TEXT is not in the image.
    const std::uint64_t offset = pc - image_->headerAddress();
    std::optional<Entry> best;
    // Both ranges are set together, so one test covers them. Globals go first: only a strictly
    // closer entry replaces the best, so a global wins over a local at the same address.
    if (globals_) {
        searchRange(*globals_, offset, best);
        searchRange(*locals_, offset, best);
    } else {
        searchRange({0, symbolCount_}, offset, best);
    }
    if (!best) return kKLCrashENotFound;
    if (best->stringIndex >= stringsSize_) return kKLCrashEInvalidArgument;
    const char* name = strings_ + best->stringIndex;
    const std::size_t room = stringsSize_ - best->stringIndex;
    if (std::memchr(name, '\0', room) == nullptr) return kKLCrashEInvalidArgument;
    // With __TEXT linked at 0x1000 and loaded at 0x5000, pc 0x5130 gives offset 0x130; a symbol at
    // 0x1100 is reported as 0x5100, or 0x5101 when its Thumb bit is set.
    callback(image_->headerAddress() + (best->valueWithThumbBit() - image_->textAddress()), name, context);
    return kKLCrashESuccess;
}

} // namespace tally
