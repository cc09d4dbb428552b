/*
 * Mounts a 64 KiB tmpfs and writes a filler file until the kernel refuses more, in 4096-byte
 * blocks and then byte by byte; unlinking the filler gives the space back.
 */
#include "tests/support/FullDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace pf::test {

FullDisk::FullDisk(std::string directory) : directory_(std::move(directory)), filler_(directory_ + "/.filler") {
    if (::mount("tmpfs", directory_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
        problem_ = std::string("mount tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    // Down to the last byte: a partial page can still hold a small file.
    while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
    }
    if (fd >= 0) ::close(fd);
}

FullDisk::~FullDisk() {
    // MNT_DETACH lets the unmount go through even while a file there is still open.
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

// Frees the space at once, since the constructor closed its descriptor.
void FullDisk::makeRoom() { ::unlink(filler_.c_str()); }

} // namespace pf::test
