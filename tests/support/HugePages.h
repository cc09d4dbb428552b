#pragma once
// What tests of memory moved onto huge pages need: whether this kernel moves it when asked
// (Linux 6.1 and huge pages not turned off), and how much of a process is there now.

#include <sys/types.h>

namespace pf::test {

bool kernelMovesMemoryOntoHugePages();
// The process's anonymous memory on huge pages, in kB (/proc/PID/smaps_rollup); -1 if unread.
long anonHugePagesKb(pid_t pid);

} // namespace pf::test
