#pragma once
// A store that a process holds for its run (a lock file beside it) may stay held a moment after
// a test let its last "run" go: work that run queued still keeps it alive. A test that starts
// the next run waits for the store to be free first, as a real launch comes after the last
// process ended.

#include <cerrno>
#include <string>

#include "platform/storage/FileLock.h"
#include "tests/support/RunUntil.h"

namespace pf::test {

// The last reference to the run may go on another thread, which does not wake the main loop:
// the lock is looked at every slice of it, not only when something arrives there.
inline bool waitUntilUnlocked(const std::string& lockPath) {
    return pumpUntil([&] {
        const FileLock probe(lockPath, FileLock::Wait::No);
        return probe.locked() || probe.error().code() != EWOULDBLOCK;
    });
}

} // namespace pf::test
