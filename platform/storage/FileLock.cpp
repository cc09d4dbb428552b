/*
 * Opens the lock file and takes the flock, setting fd_ only once it is granted, so that locked()
 * and the destructor can go by fd_ alone.
 */
#include "platform/storage/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/FileUtil.h"

namespace pf {

FileLock::FileLock(const std::string& path, Wait wait) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = FileUtil::posixError(errno, "open lock", path);
        return;
    }
    while (::flock(fd, wait == Wait::Yes ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        // A signal can interrupt the wait; the loop asks again.
        if (errno == EINTR) continue;
        error_ = FileUtil::posixError(errno, "lock", path);
        ::close(fd);
        return;
    }
    fd_ = fd;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_); // closing releases the lock
}

} // namespace pf
