/*
 * Parses a Mach-O image out of a view of task memory. initialise must succeed first: it settles
 * byte order and word size from the magic, maps the load commands and derives the slide from
 * __TEXT. Every later lookup walks those mapped commands through findCommand, reads fields through
 * commandWord and commandAddress, and adds the slide to turn an address from the file into one in
 * the task. Segment names and section pointers handed out point into the load commands, so they
 * last only as long as the task's bytes do.
 */
#include "analytics/Source/TallyKLCrashMachOImage.h"

#include <cstring>

namespace tally {

namespace {

// The magic is compared as the host reads it, so a swapped value means that every other field has
// to be byte-swapped too.
constexpr std::uint32_t kMagic32 = 0xFEEDFACE;
constexpr std::uint32_t kMagic64 = 0xFEEDFACF;
constexpr std::uint32_t kMagic32Swapped = 0xCEFAEDFE;
constexpr std::uint32_t kMagic64Swapped = 0xCFFAEDFE;
constexpr std::size_t kHeaderSize32 = 28;
constexpr std::size_t kHeaderSize64 = 32;
constexpr std::size_t kCommandHeadSize = 8;
constexpr std::size_t kSegmentCommandSize32 = 56;
constexpr std::size_t kSegmentCommandSize64 = 72;
constexpr std::size_t kSectionSize32 = 68;
constexpr std::size_t kSectionSize64 = 80;
constexpr std::size_t kNameSize = 16;

// Returns a view into the field itself, ending at the first NUL or after 16 characters, because a
// full-length name has no terminator.
std::string_view fixedName(const std::uint8_t* field) {
    const auto* text = reinterpret_cast<const char*>(field);
    std::size_t length = 0;
    while (length < kNameSize && text[length] != '\0') ++length;
    return {text, length};
}

bool sameName(const std::uint8_t* field, std::string_view name) {
    // A name longer than the field can never match, not even when its first 16 characters do.
    return name.size() <= kNameSize && fixedName(field) == name;
}

} // namespace

// The order of steps matters: field reads need byteOrder_ and is64Bit_, and findSegment needs
// loadCommands_. Members are assigned along the way, so after an error the object is partly filled
// and should not be used.
int TallyKLCrashMachOImage::initialise(const TallyKLCrashTaskMemory& task, std::string_view path,
                                       std::uint64_t headerAddress) {
    task_ = task;
    path_ = path;
    headerAddress_ = headerAddress;

    // Seven words are enough for both formats, because the fields used here sit at the same
    // offsets in each. The 64-bit header only adds four bytes at the end, which headerSize skips.
    std::uint32_t header[kHeaderSize32 / 4];
    if (task.read(headerAddress, 0, header, sizeof header) != kKLCrashESuccess) return kKLCrashEInternal;
    switch (header[0]) {
    case kMagic32: byteOrder_ = &TallyKLCrashByteOrder::host(); is64Bit_ = false; break;
    case kMagic64: byteOrder_ = &TallyKLCrashByteOrder::host(); is64Bit_ = true; break;
    case kMagic32Swapped: byteOrder_ = &TallyKLCrashByteOrder::swapped(); is64Bit_ = false; break;
    case kMagic64Swapped: byteOrder_ = &TallyKLCrashByteOrder::swapped(); is64Bit_ = true; break;
    default: return kKLCrashEInvalidArgument;
    }
    cpuType_ = byteOrder_->swap32(header[1]);
    cpuSubtype_ = byteOrder_->swap32(header[2]);
    commandCount_ = byteOrder_->swap32(header[4]);
    const std::uint32_t commandsSize = byteOrder_->swap32(header[5]);
    const std::size_t headerSize = is64Bit_ ? kHeaderSize64 : kHeaderSize32;

    if (const int error =
            TallyKLCrashMemoryObject::map(task, headerAddress + headerSize, commandsSize, true, loadCommands_))
        return error;

    const auto text = findSegment("__TEXT");
    if (!text) return kKLCrashEInvalidArgument;
    textAddress_ = text->vmAddress;
    textSize_ = text->vmSize;
    // A header loaded at 0x104000000 with __TEXT at 0x100000000 gives a slide of 0x4000000. If the
    // image lies below its stated address the slide is negative, and adding it to an unsigned
    // address wraps round to the right value.
    slide_ = headerAddress != textAddress_ ? static_cast<std::int64_t>(headerAddress - textAddress_) : 0;
    return kKLCrashESuccess;
}

bool TallyKLCrashMachOImage::containsAddress(std::uint64_t address) const {
    // Subtracting after the lower-bound check avoids an end address that could overflow. With the
    // header at 0x1000 and a size of 0x200, 0x11FF is inside and 0x1200 is not.
    return address >= headerAddress_ && address - headerAddress_ < textSize_;
}

// Does no bounds check: the caller must already know that the four bytes at offset lie in the load
// commands. The copy through memcpy allows for unaligned fields.
std::uint32_t TallyKLCrashMachOImage::commandWord(const std::uint8_t* command, std::size_t offset) const {
    std::uint32_t word;
    std::memcpy(&word, command + offset, sizeof word);
    return byteOrder_->swap32(word);
}

std::uint64_t TallyKLCrashMachOImage::commandAddress(const std::uint8_t* command, std::size_t offset) const {
    // Addresses and sizes are 4 bytes wide in a 32-bit image and are widened here, so callers
    // handle one type.
    if (!is64Bit_) return commandWord(command, offset);
    std::uint64_t word;
    std::memcpy(&word, command + offset, sizeof word);
    return byteOrder_->swap64(word);
}

// Commands are stored back to back, each with its type at offset 0 and its size at offset 4, so
// the walk steps by size. To see every command of a type, pass each result back as after.
const std::uint8_t* TallyKLCrashMachOImage::findCommand(std::uint32_t type, const std::uint8_t* after) const {
    const std::uint8_t* start = loadCommands_.localAddress();
    const std::size_t length = loadCommands_.length();
    if (length < kCommandHeadSize) return nullptr;
    std::size_t offset = 0;
    if (after) {
        if (!loadCommands_.contains(after, kCommandHeadSize)) return nullptr;
        const std::uint32_t size = commandWord(after, 4);
        // A command shorter than its own head would never move the walk on.
        if (size < kCommandHeadSize) return nullptr;
        offset = static_cast<std::size_t>(after - start) + size;
    }
    // Comparing against the remaining length, not offset plus size, means a huge size cannot
    // overflow the check.
    while (offset < length && length - offset >= kCommandHeadSize) {
        const std::uint8_t* command = start + offset;
        const std::uint32_t size = commandWord(command, 4);
        // A malformed size ends the whole walk, because the position of the next command is no
        // longer known.
        if (size < kCommandHeadSize || size > length - offset) return nullptr;
        if (commandWord(command, 0) == type) return command;
        offset += size;
    }
    return nullptr;
}

std::optional<TallyKLCrashMachOSegment> TallyKLCrashMachOImage::segmentAt(const std::uint8_t* command) const {
    const std::size_t size = is64Bit_ ? kSegmentCommandSize64 : kSegmentCommandSize32;
    // findCommand only vouches for the size the command states, which may be smaller than a full
    // segment command, so the fixed part is checked here before it is read.
    if (!loadCommands_.contains(command, size)) return std::nullopt;
    TallyKLCrashMachOSegment segment;
    segment.name = fixedName(command + 8);
    if (is64Bit_) {
        segment.vmAddress = commandAddress(command, 24);
        segment.vmSize = commandAddress(command, 32);
        segment.fileOffset = commandAddress(command, 40);
        segment.fileSize = commandAddress(command, 48);
        segment.sectionCount = commandWord(command, 64);
    } else {
        segment.vmAddress = commandWord(command, 24);
        segment.vmSize = commandWord(command, 28);
        segment.fileOffset = commandWord(command, 32);
        segment.fileSize = commandWord(command, 36);
        segment.sectionCount = commandWord(command, 48);
    }
    // Section entries follow directly after the fixed part. Nothing has checked that sectionCount
    // of them fit, so whoever walks them must check each one.
    segment.sections = command + size;
    return segment;
}

std::optional<TallyKLCrashMachOSegment> TallyKLCrashMachOImage::findSegment(std::string_view name) const {
    const std::uint32_t type = is64Bit_ ? kLoadCommandSegment64 : kLoadCommandSegment;
    for (const auto* command = findCommand(type); command; command = findCommand(type, command)) {
        auto segment = segmentAt(command);
        if (!segment) return std::nullopt;
        if (sameName(command + 8, name)) return segment;
    }
    return std::nullopt;
}

// The mapping may be shorter than vmSize when the task's memory ends early, so callers should go
// by its length. On failure out is left as it was.
int TallyKLCrashMachOImage::mapSegment(std::string_view name, TallyKLCrashSegmentMapping& out) const {
    const auto segment = findSegment(name);
    if (!segment) return kKLCrashENotFound;
    if (const int error = TallyKLCrashMemoryObject::map(task_, segment->vmAddress + slide_, segment->vmSize, false,
                                                        out.mapping))
        return error;
    out.fileOffset = segment->fileOffset;
    out.fileSize = segment->fileSize;
    return kKLCrashESuccess;
}

int TallyKLCrashMachOImage::mapSection(std::string_view segmentName, std::string_view sectionName,
                                       TallyKLCrashMemoryObject& out) const {
    const auto segment = findSegment(segmentName);
    if (!segment) return kKLCrashENotFound;
    const std::size_t entrySize = is64Bit_ ? kSectionSize64 : kSectionSize32;
    // The count comes from the image, so each entry is checked before its name is read and a false
    // count ends in an error.
    for (std::uint32_t i = 0; i < segment->sectionCount; ++i) {
        const std::uint8_t* section = segment->sections + std::size_t{i} * entrySize;
        if (!loadCommands_.contains(section, entrySize)) return kKLCrashEInvalidArgument;
        if (!sameName(section, sectionName)) continue;
        const std::uint64_t address = commandAddress(section, 32);
        // The size follows the address at offset 32, which takes 8 bytes in a 64-bit entry and 4
        // in a 32-bit one.
        const std::uint64_t size = commandAddress(section, is64Bit_ ? 40 : 36);
        return TallyKLCrashMemoryObject::map(task_, address + slide_, size, true, out);
    }
    return kKLCrashENotFound;
}

} // namespace tally
