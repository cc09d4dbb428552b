/*
 * Lists thread ids by decoding raw directory records from /proc/self/task, where each thread has
 * an entry named by its id. ThreadList::read() resets the list, then lets parseId() pick out the
 * numeric names.
 */
#include "platform/crashtime/ThreadList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

namespace pf {

namespace {

// Mirrors the record the kernel writes, so field order and types must stay. `length` covers the
// whole record, padding included.
struct LinuxDirent64 {
    ino64_t inode;
    off64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};

// Gives -1 for an empty or non-numeric name, which drops "." and "..".
long parseId(const char* text) {
    long value = 0;
    if (*text == '\0') return -1;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return -1;
        value = value * 10 + (*text - '0');
    }
    return value;
}

} // namespace

pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool ThreadList::read() {
    count = 0;
    truncated = false;
    const long fd = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buffer[2048];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            // Advanced before the checks, so that a skipped entry cannot stall the loop.
            at += entry->length;
            const long id = parseId(entry->name);
            if (id <= 0) continue;
            if (count == kCapacity) {
                truncated = true;
                continue;
            }
            ids[count++] = static_cast<pid_t>(id);
        }
    }
    ::syscall(SYS_close, fd);
    return true;
}

} // namespace pf
