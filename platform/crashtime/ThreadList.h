#pragma once
// The process's threads, listed from /proc/self/task with raw system calls into a fixed array:
// usable at crash time (no allocation, no locks, no stdio). A process with more threads than
// the array holds is listed up to its capacity, with `truncated` set.

#include <sys/types.h>

namespace pf {

struct ThreadList {
    static constexpr int kCapacity = 256;
    pid_t ids[kCapacity];
    int count = 0;
    bool truncated = false;

    // Fills the list; false when the directory cannot be read (the list is then empty).
    bool read();
};

pid_t currentThreadId();

} // namespace pf
