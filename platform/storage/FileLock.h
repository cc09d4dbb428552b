#pragma once
// An exclusive advisory lock (flock) on a lock file, held from construction to destruction,
// for read-modify-write cycles on files that several processes share. The lock file is
// created (mode 0600) when missing and left in place. Blocks until the lock is granted, or
// with Wait::No gives up at once when another holds it; threads of one process exclude each
// other too, since each lock opens the file anew.

#include <string>

#include "platform/values/Error.h"

namespace pf {

class FileLock final {
public:
    enum class Wait { Yes, No };
    explicit FileLock(const std::string& path, Wait wait = Wait::Yes);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when the lock could not be taken; error() then says why (EWOULDBLOCK: held by
    // another, with Wait::No).
    bool locked() const { return fd_ >= 0; }
    const Error& error() const { return error_; }

private:
    int fd_ = -1;
    Error error_;
};

} // namespace pf
