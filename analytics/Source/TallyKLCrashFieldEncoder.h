#pragma once
// The crash log writer's own protocol-buffers field encoder: keys, varints, length-delimited
// texts and bytes, and embedded messages written in two passes (the body runs once to count
// its size, then again to write). Without a file it only counts. Async-signal-safe.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "analytics/Source/TallyKLCrashBufferedFile.h"

namespace tally {

class TallyKLCrashFieldEncoder final {
public:
    explicit TallyKLCrashFieldEncoder(TallyKLCrashBufferedFile* file) : file_(file) {}

    void uint64(std::uint32_t field, std::uint64_t value);
    void uint32(std::uint32_t field, std::uint32_t value) { uint64(field, value); }
    void int64(std::uint32_t field, std::int64_t value) { uint64(field, static_cast<std::uint64_t>(value)); }
    void enumeration(std::uint32_t field, std::uint32_t value) { uint64(field, value); }
    void boolean(std::uint32_t field, bool value) { uint64(field, value ? 1 : 0); }
    void bytes(std::uint32_t field, const void* data, std::size_t length);
    void string(std::uint32_t field, const char* text) { bytes(field, text, std::strlen(text)); }
    template <typename Body>
    void message(std::uint32_t field, Body&& body) {
        TallyKLCrashFieldEncoder counter(nullptr);
        body(counter);
        key(field, 2);
        varint(counter.size());
        body(*this);
    }

    std::uint64_t size() const { return size_; }
    // Only counting: the bytes given are not read.
    bool counting() const { return file_ == nullptr; }

private:
    void key(std::uint32_t field, std::uint32_t wireType) { varint((std::uint64_t{field} << 3) | wireType); }
    void varint(std::uint64_t value);
    void emit(const void* data, std::size_t length);

    TallyKLCrashBufferedFile* file_;
    std::uint64_t size_ = 0;
};

} // namespace tally
