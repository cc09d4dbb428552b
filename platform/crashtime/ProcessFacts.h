#pragma once
// Facts about the running process and system that a crash log records, read once outside
// crash time (at enabling) from /proc, /sys and uname, then kept as plain text and numbers.
// A fact that cannot be read stays empty (texts) or 0 (numbers).

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace pf {

struct ProcessFacts {
    pid_t processId = 0;
    std::string processName;
    std::string executablePath;
    pid_t parentProcessId = 0;
    std::string parentProcessName;
    std::uint64_t startTime = 0;  // seconds since 1970

    std::string machineModel;  // the product name the firmware reports, when readable
    std::uint32_t physicalProcessorCount = 0;
    std::uint32_t logicalProcessorCount = 0;
    std::string osVersion;  // kernel release
    std::string osBuild;    // kernel build

    // False when the process's own facts cannot be read.
    static bool read(ProcessFacts& facts);
    // The program name of a process, from /proc; empty when unreadable.
    static std::string processNameOf(pid_t pid);
};

} // namespace pf
