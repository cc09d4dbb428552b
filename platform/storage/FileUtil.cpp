/*
 * Wraps POSIX file calls and turns their errno into an Error that names the operation and the
 * path. Both readers open a descriptor and hand it to readOpened, which collects the bytes through
 * readUpTo and closes it; readRegularFile first checks what was opened. Where another system call
 * comes before the report, errno is saved first, since close, closedir or unlink may overwrite it.
 */
#include "platform/storage/FileUtil.h"

#include "platform/storage/AtomicFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace pf {
namespace {

// Returns false in every case, so a caller can report and return in one statement; with a null
// `error` the details are dropped.
bool fail(Error* error, int err, const std::string& operation, const std::string& path) {
    if (error) *error = FileUtil::posixError(err, operation, path);
    return false;
}

} // namespace

Error FileUtil::posixError(int err, const std::string& operation, const std::string& path) {
    char buf[128];
    // The GNU strerror_r returns the text and may leave buf untouched, so the result is used and
    // not buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return Error(Error::kPOSIXDomain, err,
                 {{Error::kLocalizedDescriptionKey, operation + " " + path + ": " + text},
                  {kFilePathKey, path}});
}

// The explicit length of 3 keeps the NUL in the set; without it the literal would end there and a
// name holding a NUL would pass.
bool FileUtil::isSafeFileName(std::string_view name) {
    // Backslashes too: names come from Windows peers, where they separate directories.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool FileUtil::createDirectory(const std::string& path, mode_t mode, Error* error) {
    if (path.empty()) return fail(error, ENOENT, "mkdir", path);
    // Most calls find the directory there already: try the whole path first and walk up only
    // as far as parents are missing, instead of a mkdir for every prefix on every call.
    if (::mkdir(path.c_str(), mode) == 0) return true;
    int err = errno;
    if (err == ENOENT) {
        // Trailing slashes are skipped to find the parent: in "a/b/" the last other character is
        // at 2 and the slash before it at 1, so the parent is "a".
        const auto slash = path.find_last_of('/', path.find_last_not_of('/'));
        if (slash != std::string::npos && slash != 0) {
            if (!createDirectory(path.substr(0, slash), mode, error)) return false;
            if (::mkdir(path.c_str(), mode) == 0) return true;
            err = errno;
        }
    }
    // EEXIST also comes when another process made the directory between the calls. The mode of a
    // directory found this way is left as it is.
    if (err == EEXIST && isDirectory(path)) return true;
    return fail(error, err == EEXIST ? ENOTDIR : err, "mkdir", path);
}

bool FileUtil::removeItem(const std::string& path, Error* error) {
    struct stat st;
    // remove_all counts a missing path as success, so absence is checked here; lstat also finds a
    // link whose target is gone.
    if (::lstat(path.c_str(), &st) != 0) return fail(error, errno, "remove", path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return fail(error, ec.value(), "remove", path);
    return true;
}

bool FileUtil::writeAtomically(const std::string& path, const Data& contents, mode_t mode, Error* error) {
    AtomicFileWriter writer;
    return writer.open(path, mode, error) && writer.append(contents, error) && writer.commit(error);
}

bool FileUtil::moveItem(const std::string& from, const std::string& to, Error* error) {
    const std::string operation = "move " + from + " to";
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return fail(error, errno, operation, to);
    // File systems without RENAME_NOREPLACE: link() refuses an existing target just the same.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(error, errno, operation, to);
    // Both names exist until this unlink. If it fails, the new name is taken back, so that the
    // item keeps its old one.
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return fail(error, err, operation, to);
    }
    return true;
}

namespace {

// Appends what `fd` still holds, up to `maxSize` bytes in all; false with errno set on a
// failure, and with EFBIG when there is more.
bool readUpTo(int fd, Data& contents, std::size_t maxSize) {
    std::uint8_t buf[16384];
    for (;;) {
        // contents never exceeds maxSize, so this cannot wrap. With a cap of 10 and 10 bytes held,
        // room is 0 and one byte is asked for: getting none means success, getting one means
        // EFBIG.
        const std::size_t room = maxSize - contents.size();
        // One byte past the cap tells a file of exactly maxSize bytes from a longer one.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, room + 1));
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (static_cast<std::size_t>(n) > room) {
            errno = EFBIG;
            return false;
        }
        contents.insert(contents.end(), buf, buf + n);
    }
}

std::optional<Data> readOpened(int fd, const std::string& path, std::size_t maxSize, Error* error) {
    Data contents;
    struct stat st;
    // The size only guides the reservation: /proc files can report 0, and a file may change while
    // it is read.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        contents.reserve(std::min(static_cast<std::size_t>(st.st_size), maxSize));
    const bool ok = readUpTo(fd, contents, maxSize);
    const int err = errno;
    ::close(fd);
    if (!ok) {
        fail(error, err, "read", path);
        return std::nullopt;
    }
    return contents;
}

} // namespace

std::optional<Data> FileUtil::readFile(const std::string& path, Error* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, errno, "open", path);
        return std::nullopt;
    }
    // One below the maximum, since the maximum itself would make room + 1 wrap to 0, and a
    // zero-byte read looks like the end of the file.
    return readOpened(fd, path, std::numeric_limits<std::size_t>::max() - 1, error);
}

std::optional<Data> FileUtil::readRegularFile(const std::string& path, std::size_t maxSize, Error* error) {
    // Non-blocking, so that opening a FIFO does not wait for a writer that never comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail(error, errno, "open", path);
        return std::nullopt;
    }
    // Asking the descriptor, not the path, means the file checked is the one read, even if the
    // path is replaced meanwhile.
    struct stat st;
    int refusal = 0;
    if (::fstat(fd, &st) != 0) {
        refusal = errno;
    } else if (!S_ISREG(st.st_mode)) {
        refusal = EINVAL;
    } else if (static_cast<std::uint64_t>(st.st_size) > maxSize) {
        refusal = EFBIG;
    }
    if (refusal != 0) {
        ::close(fd);
        if (refusal != EINVAL) {
            fail(error, refusal, "read", path);
        } else if (error) {
            *error = Error(Error::kPOSIXDomain, EINVAL,
                           {{Error::kLocalizedDescriptionKey, "read " + path + ": not a regular file"},
                            {kFilePathKey, path}});
        }
        return std::nullopt;
    }
    // The cap applies again while reading, as the file may hold more than st_size said.
    return readOpened(fd, path, maxSize, error);
}

bool FileUtil::isAbsentOrNeverAFile(const Error& error) {
    if (error.domain() != Error::kPOSIXDomain) return false;
    switch (error.code()) {
    case ENOENT:
    case EFBIG:
    case EINVAL:
    case ELOOP: return true;
    default: return false;
    }
}

bool FileUtil::fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool FileUtil::isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<std::string>> FileUtil::contentsOfDirectory(const std::string& path, Hidden hidden,
                                                                      Error* error) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        fail(error, errno, "list", path);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only an error sets errno, so it has to
    // start at 0.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (hidden == Hidden::Skip && name.front() == '.') continue;
        names.push_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        fail(error, err, "list", path);
        return std::nullopt;
    }
    // Sorted by byte value, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<FileUtil::Attributes> FileUtil::attributesOfItem(const std::string& path, Error* error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        fail(error, errno, "stat", path);
        return std::nullopt;
    }
    // Seconds and nanoseconds join into one number: 100 s and 500000000 ns give 100.5.
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    return Attributes{static_cast<std::uint64_t>(st.st_size), Date::fromUnixTime(mtime), S_ISDIR(st.st_mode)};
}

} // namespace pf
