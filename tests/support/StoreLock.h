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

inline bool waitUntilUnlocked(const std::string& lockPath) {
    return runUntil([&] {
        const FileLock probe(lockPath, FileLock::Wait::No);
        return probe.locked() || probe.error().code() != EWOULDBLOCK;
    });
}

} // namespace pf::test
