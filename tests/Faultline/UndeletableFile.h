#pragma once
// Root deletes any file its folder lets it; one marked immutable it cannot. For tests of what
// the store does when a deletion fails. The mark is taken off again when this goes, so that
// the fixture's folder can be removed: declare it after that folder.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace faultline::test {

class UndeletableFile final {
public:
    explicit UndeletableFile(std::string path) : path_(std::move(path)), marked_(mark(true)) {}
    ~UndeletableFile() {
        if (marked_) mark(false);
    }
    UndeletableFile(const UndeletableFile&) = delete;
    UndeletableFile& operator=(const UndeletableFile&) = delete;

    // False where the mark cannot be set (not root, or a file system without it).
    bool marked() const { return marked_; }

private:
    bool mark(bool immutable) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    const std::string path_;
    const bool marked_;
};

} // namespace faultline::test
