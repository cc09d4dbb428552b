/*
 * Encodes fields in the Protocol Buffers wire format, counting bytes even without a file, so a
 * message can be measured before it is written.
 */
#include "analytics/Source/TallyKLCrashFieldEncoder.h"

namespace tally {

void TallyKLCrashFieldEncoder::uint64(std::uint32_t field, std::uint64_t value) {
    key(field, 0);
    varint(value);
}

void TallyKLCrashFieldEncoder::bytes(std::uint32_t field, const void* data, std::size_t length) {
    key(field, 2);
    varint(length);
    emit(data, length);
}

void TallyKLCrashFieldEncoder::varint(std::uint64_t value) {
    // Ten groups of seven bits cover 64 bits. 300 becomes 0xAC 0x02; 0 still yields one byte.
    std::uint8_t bytes[10];
    std::size_t n = 0;
    do {
        bytes[n] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value) bytes[n] |= 0x80;
        ++n;
    } while (value);
    emit(bytes, n);
}

void TallyKLCrashFieldEncoder::emit(const void* data, std::size_t length) {
    size_ += length;
    if (file_) file_->write(data, length);
}

} // namespace tally
