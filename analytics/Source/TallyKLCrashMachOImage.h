#pragma once
// One loaded Mach-O image as the crash reporter sees it: its header, load commands, segments
// and sections, read from the task's memory through bounds-checked memory objects. A pure
// parser over bytes: it never follows a pointer it has not checked, and allocates nothing
// after initialise() copied the path. Once initialised it is read-only and may be shared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/Source/TallyKLCrashMemoryObject.h"

namespace tally {

// A segment load command's fields, in host order.
struct TallyKLCrashMachOSegment {
    std::string_view name;  // up to 16 characters, not NUL-terminated when 16 long
    std::uint64_t vmAddress = 0;
    std::uint64_t vmSize = 0;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t sectionCount = 0;
    const std::uint8_t* sections = nullptr;  // the first section entry, inside the load commands
};

// A mapped segment, with the file layout that converts file offsets into it.
struct TallyKLCrashSegmentMapping {
    TallyKLCrashMemoryObject mapping;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileSize = 0;
};

class TallyKLCrashMachOImage final {
public:
    static constexpr std::uint32_t kLoadCommandSegment = 0x1;
    static constexpr std::uint32_t kLoadCommandSymbolTable = 0x2;
    static constexpr std::uint32_t kLoadCommandDynamicSymbolTable = 0xB;
    static constexpr std::uint32_t kLoadCommandSegment64 = 0x19;

    // Reads the header at headerAddress and finds __TEXT. 0, or 6 when the header cannot be
    // read, 5 for a magic that is not Mach-O's or an image without __TEXT, 3 when the load
    // commands do not lie in readable memory.
    int initialise(const TallyKLCrashTaskMemory& task, std::string_view path, std::uint64_t headerAddress);

    const TallyKLCrashTaskMemory& task() const { return task_; }
    const std::string& path() const { return path_; }
    std::uint64_t headerAddress() const { return headerAddress_; }
    // headerAddress − __TEXT's address.
    std::int64_t vmSlide() const { return slide_; }
    bool is64Bit() const { return is64Bit_; }
    const TallyKLCrashByteOrder& byteOrder() const { return *byteOrder_; }
    std::uint32_t cpuType() const { return cpuType_; }
    std::uint32_t cpuSubtype() const { return cpuSubtype_; }
    std::uint64_t textAddress() const { return textAddress_; }
    std::uint64_t textSize() const { return textSize_; }
    // headerAddress <= address < headerAddress + __TEXT's size.
    bool containsAddress(std::uint64_t address) const;

    // The first load command of `type` (its 8-byte head and whole size inside the load
    // commands), or nullptr. `after` continues a walk past an earlier result.
    const std::uint8_t* findCommand(std::uint32_t type, const std::uint8_t* after = nullptr) const;
    // The first segment named `name` (compared over 16 characters).
    std::optional<TallyKLCrashMachOSegment> findSegment(std::string_view name) const;
    // Maps the segment's memory without requiring all of it; 8 when there is no such segment.
    int mapSegment(std::string_view name, TallyKLCrashSegmentMapping& out) const;
    // Maps the whole section; 8 when absent, 5 when a section entry leaves the load commands.
    int mapSection(std::string_view segment, std::string_view section, TallyKLCrashMemoryObject& out) const;

    // A 32-bit field of a load command, in host order.
    std::uint32_t commandWord(const std::uint8_t* command, std::size_t offset) const;
    std::uint64_t commandAddress(const std::uint8_t* command, std::size_t offset) const;

private:
    std::optional<TallyKLCrashMachOSegment> segmentAt(const std::uint8_t* command) const;

    TallyKLCrashTaskMemory task_;
    std::string path_;
    std::uint64_t headerAddress_ = 0;
    std::int64_t slide_ = 0;
    bool is64Bit_ = false;
    const TallyKLCrashByteOrder* byteOrder_ = &TallyKLCrashByteOrder::host();
    std::uint32_t cpuType_ = 0;
    std::uint32_t cpuSubtype_ = 0;
    std::uint32_t commandCount_ = 0;
    TallyKLCrashMemoryObject loadCommands_;
    std::uint64_t textAddress_ = 0;
    std::uint64_t textSize_ = 0;
};

} // namespace tally
