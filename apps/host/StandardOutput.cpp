#include "apps/host/StandardOutput.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace trevlin::host {

namespace {

int writeFailed(const char* program, int reason, int status) {
    std::cerr << program << ": write error";
    if (reason != 0) std::cerr << ": " << std::strerror(reason);
    std::cerr << '\n';
    return status != 0 ? status : 1;
}

} // namespace

int finishStandardOutput(const char* program, int status) {
    // A closed pipe stopped the run already, and the status says so; a reader that went
    // away on purpose (head, grep -m1) wants no complaint.
    if (status == 128 + SIGPIPE) return status;
    // A write that failed earlier took its reason with it.
    if (std::cout.fail() || std::ferror(stdout) != 0) return writeFailed(program, 0, status);
    errno = 0;
    // std::cout writes through stdout's buffer, which this empties.
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::cout.fail()) return writeFailed(program, errno, status);
    return status;
}

int writeStandardOutput(const char* program, const std::string& text, int status) {
    errno = 0;
    if (!(std::cout << text << std::flush)) return writeFailed(program, errno, status);
    return finishStandardOutput(program, status);
}

} // namespace trevlin::host
