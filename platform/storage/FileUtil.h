#pragma once
// File-system helpers the app and the platform need, over plain POSIX calls.
// Every failure comes back as a pf::Error in the POSIX domain whose description names the
// operation and the path (userInfo "NSFilePath" holds the path). Paths are used as given:
// callers that build a path from outside input check the name with isSafeFileName first.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace pf {

class FileUtil final {
public:
    FileUtil() = delete;

    static constexpr const char* kFilePathKey = "NSFilePath";

    struct Attributes {
        std::uint64_t size = 0;
        Date modificationDate;
        bool isDirectory = false;
    };

    enum class Hidden { Include, Skip };

    // Creates `path` and any missing parents with `mode`. An existing directory is success.
    static bool createDirectory(const std::string& path, mode_t mode = 0700, Error* error = nullptr);
    // Removes a file, or a directory with everything below it; symbolic links are removed,
    // never followed. A missing item is an error (ENOENT).
    static bool removeItem(const std::string& path, Error* error = nullptr);
    // Replaces `path` with `contents` so that a reader sees either the old or the new file,
    // never a part: a temporary file in the same directory, created with `mode`, is written,
    // flushed to disk and renamed over the target.
    static bool writeAtomically(const std::string& path, const Data& contents, mode_t mode = 0600,
                                Error* error = nullptr);
    // Renames `from` to `to`; fails with EEXIST instead of replacing an existing target.
    static bool moveItem(const std::string& from, const std::string& to, Error* error = nullptr);
    static std::optional<Data> readFile(const std::string& path, Error* error = nullptr);
    // Reads a file that must be a regular one (a symbolic link to one will do) of at most
    // `maxSize` bytes: anything else (a FIFO, a device, a directory) fails with EINVAL and a
    // longer file with EFBIG, without waiting on a writer or reading past the cap.
    static std::optional<Data> readRegularFile(const std::string& path, std::size_t maxSize,
                                               Error* error = nullptr);
    // True when a read failed because nothing is there or what is there can never be the file
    // (too big, not a regular file, links in a loop); false for failures that may pass (no
    // descriptors left, EIO, no permission), which must not have the file replaced.
    static bool isAbsentOrNeverAFile(const Error& error);

    // Both follow symbolic links; any failure to stat answers false.
    static bool fileExists(const std::string& path);
    static bool isDirectory(const std::string& path);
    // Entry names of a directory, sorted, without "." and "..". Hidden entries are those
    // whose name starts with a dot.
    static std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                                       Hidden hidden = Hidden::Include,
                                                                       Error* error = nullptr);
    static std::optional<Attributes> attributesOfItem(const std::string& path, Error* error = nullptr);

    // True for a single path component that cannot leave its directory: not empty, not "."
    // or "..", no '/' and no NUL.
    static bool isSafeFileName(std::string_view name);
    // "<operation> <path>: <strerror>" in the POSIX domain, with the path in userInfo.
    static Error posixError(int err, const std::string& operation, const std::string& path);
};

} // namespace pf
