#pragma once
// Writes one file in pieces so that readers see either the old file or the whole new one:
// the pieces go to a hidden temporary file in the target's directory, which commit() flushes
// to disk and renames over the target. Dropping the writer before commit() removes the
// temporary file. Pieces are gathered in a small buffer so that many small appends cost few
// writes. Owned and used by one thread.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/values/Error.h"

namespace pf {

class AtomicFileWriter final {
public:
    // The temporary files that writers of `path` made and have not committed or removed yet
    // (full paths): those of live writers, and those a killed writer left behind. Only the
    // caller can tell the two apart, e.g. by holding a lock that every writer of `path` holds.
    static std::vector<std::string> temporaryFilesOf(const std::string& path);

    // Creates the temporary file for `path`; false (with `error`) when it cannot.
    bool open(const std::string& path, mode_t mode = 0600, Error* error = nullptr);
    bool append(std::span<const std::uint8_t> bytes, Error* error = nullptr);
    // Replaces the target with what was appended. The writer is closed either way.
    bool commit(Error* error = nullptr);

    AtomicFileWriter() = default;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;
    bool flush(Error* error);
    bool fail(Error* error, const char* operation);
    void abandon();

    int fd_ = -1;
    std::string path_, temp_;
    std::vector<std::uint8_t> pending_;
};

} // namespace pf
