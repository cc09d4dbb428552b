/*
 * Replaces a file by way of a temporary sibling. open() creates the sibling, append() gathers
 * bytes in pending_ and spills them through flush(), and commit() syncs and renames it over the
 * target. Errors on the way go through fail(), which calls abandon() to close and delete the
 * temporary file, so a writer that failed must be opened again before it accepts more.
 * temporaryFilesOf() recognises names of the pattern open() builds.
 */
#include "platform/storage/AtomicFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <cstring>

#include "platform/storage/FileUtil.h"

namespace pf {
namespace {

// "a.db" gives ".", "/a.db" gives "/" and "/x/a.db" gives "/x". The temporary file must share the
// target's directory because rename() cannot cross file systems.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// write() may take fewer bytes than asked or be interrupted by a signal, so this loops until all
// are out. On false, errno is still that of the failed write, which fail() reads.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string baseOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view kTemplateSuffix = "XXXXXX";

} // namespace

std::vector<std::string> AtomicFileWriter::temporaryFilesOf(const std::string& path) {
    const std::string prefix = "." + baseOf(path) + ".";
    std::vector<std::string> found;
    const auto names = FileUtil::contentsOfDirectory(parentOf(path));
    if (!names) return found;
    for (const auto& name : *names) {
        // For "/x/a.db" the prefix is ".a.db.", so a match has exactly 12 characters, such as
        // ".a.db.k3Xz9Q"; ".a.db.tmp" is too short.
        if (name.size() != prefix.size() + kTemplateSuffix.size() || !name.starts_with(prefix)) continue;
        // mkostemp fills the template with letters and digits only.
        const bool generated = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                           [](unsigned char c) { return std::isalnum(c); });
        if (generated) found.push_back(parentOf(path) + "/" + name);
    }
    return found;
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

bool AtomicFileWriter::open(const std::string& path, mode_t mode, Error* error) {
    // Reopening drops an unfinished file from an earlier open().
    abandon();
    path_ = path;
    temp_ = parentOf(path) + "/." + baseOf(path) + "." + std::string(kTemplateSuffix);
    // mkstemp creates the file 0600, so the contents are never readable by more than `mode` allows.
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        // No file was created, so the name is cleared to keep abandon() from unlinking it.
        temp_.clear();
        return fail(error, "create temporary file for");
    }
    // fchmod() is not narrowed by the umask, so the file gets `mode` exactly; 0600 needs no call
    // because the file already has it.
    if ((mode & 07777) != 0600 && ::fchmod(fd_, mode) != 0) return fail(error, "chmod");
    pending_.reserve(kBufferSize);
    return true;
}

bool AtomicFileWriter::append(std::span<const std::uint8_t> bytes, Error* error) {
    if (fd_ < 0) return false;
    // Buffered bytes go out first to keep the order. With 60000 pending, a piece of 10000 exceeds
    // 65536, so the buffer is flushed and the piece then buffered; a piece of 70000 is written
    // directly after the flush.
    if (pending_.size() + bytes.size() > kBufferSize && !flush(error)) return false;
    if (bytes.size() >= kBufferSize) {
        if (!writeAll(fd_, bytes.data(), bytes.size())) return fail(error, "write");
        return true;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return true;
}

bool AtomicFileWriter::commit(Error* error) {
    if (fd_ < 0) return false;
    if (!flush(error)) return false;
    // Contents must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete data.
    if (::fsync(fd_) != 0) return fail(error, "fsync");
    const int fd = fd_;
    // Cleared before close() so that abandon() cannot close the same number a second time.
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
        // Saved first, because unlink() may overwrite errno.
        const int err = errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        if (error) *error = FileUtil::posixError(err, "replace", path_);
        return false;
    }
    // The temporary name no longer exists after the rename, so the destructor must not try to
    // unlink it.
    temp_.clear();
    // Makes the rename itself durable; without it a crash can bring the old file back.
    const int dir = ::open(parentOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target is already replaced by now, so failing to open the directory does not fail the
    // commit.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool AtomicFileWriter::flush(Error* error) {
    if (pending_.empty()) return true;
    if (!writeAll(fd_, pending_.data(), pending_.size())) return fail(error, "write");
    pending_.clear();
    return true;
}

bool AtomicFileWriter::fail(Error* error, const char* operation) {
    // Taken before abandon(), whose close() and unlink() can change errno. path_ survives
    // abandon() and still names the target in the error.
    const int err = errno;
    abandon();
    if (error) *error = FileUtil::posixError(err, operation, path_);
    return false;
}

// Works in any state, including never opened or already committed, and also gives back the
// buffer's memory.
void AtomicFileWriter::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    pending_.clear();
    pending_.shrink_to_fit();
}

} // namespace pf
