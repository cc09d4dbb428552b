#include "apps/host/WholeScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace trevlin::host {

namespace {

// Everything up to the end; false on a read error (a directory reads as EISDIR) or past
// kLongestScript (EFBIG): a device without an end (/dev/zero), or a file given by mistake,
// would fill the memory before the first command ran.
bool readAll(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (text.size() + static_cast<std::size_t>(n) > kLongestScript) {
            errno = EFBIG;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

std::optional<std::string> wholeScript(const std::optional<std::string>& path) {
    std::string text;
    if (!path) {
        struct stat st {};
        if (fstat(STDIN_FILENO, &st) != 0) {
            throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
        }
        // What the run loop can watch; anything else (/dev/null, a file) has its end now.
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(STDIN_FILENO)) return std::nullopt;
        if (!readAll(STDIN_FILENO, text)) {
            throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
        }
        return text;
    }
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && readAll(fd, text);
    // Missing, a directory or forbidden: the person needs to know which.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!read) throw std::runtime_error("cannot read the script " + *path + ": " + std::strerror(error));
    return text;
}

} // namespace trevlin::host
