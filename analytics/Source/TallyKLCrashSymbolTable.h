#pragma once
// A Mach-O image's symbol table (LC_SYMTAB, with LC_DYSYMTAB's global and local ranges when
// present), read through the image's mapped __LINKEDIT. Built once per image; lookups are
// read-only, allocate nothing and may run at crash time. The image must outlive the table.

#include "analytics/Source/TallyKLCrashMachOImage.h"
#include "analytics/Source/TallyKLCrashSymbolSource.h"

namespace tally {

class TallyKLCrashSymbolTable final : public TallyKLCrashSymbolSource {
public:
    // 0, or 8 without LC_SYMTAB, 6 when __LINKEDIT cannot be mapped or the tables leave it,
    // 5 when the dynamic symbol table's ranges pass the symbol count.
    int initialise(const TallyKLCrashMachOImage& image);

    // The defined symbol with the greatest value not above pc − slide (the first of equals),
    // reported with its Thumb bit and the slide added. 8 when there is none, 5 when its name
    // is not NUL-terminated inside the string table.
    int symbolForAddress(std::uint64_t pc, TallyKLCrashSymbolCallback callback, void* context) const override;

private:
    struct Entry {
        std::uint32_t stringIndex = 0;
        std::uint8_t type = 0;
        std::uint8_t section = 0;
        std::uint16_t description = 0;
        std::uint64_t value = 0;
        std::uint64_t valueWithThumbBit() const { return value | ((description >> 3) & 1); }
    };
    struct Range {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    Entry entry(std::uint32_t index) const;
    // Carries `best` over: the range's closest entry at or below `offset` into __TEXT, if
    // closer, replaces it.
    void searchRange(Range range, std::uint64_t offset, std::optional<Entry>& best) const;

    const TallyKLCrashMachOImage* image_ = nullptr;
    TallyKLCrashSegmentMapping linkedit_;
    const std::uint8_t* symbols_ = nullptr;
    std::uint32_t symbolCount_ = 0;
    const char* strings_ = nullptr;
    std::uint32_t stringsSize_ = 0;
    std::optional<Range> globals_;
    std::optional<Range> locals_;
};

} // namespace tally
