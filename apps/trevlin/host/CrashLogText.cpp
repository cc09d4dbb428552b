/*
 * Turns a crash log file into readable text in three steps: load the bytes, parse them into a
 * report, format it. `out` is written only after loading and parsing succeed, so a failure leaves
 * it untouched.
 */
#include "apps/trevlin/host/CrashLogText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "analytics/Source/TallyKLCrashReportTextFormatter.h"

namespace trevlin::host {

namespace {

// The whole file, or false with errno set (a directory opens, then reads as EISDIR).
bool readAll(const std::string& path, pf::Data& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any byte arrived, so it is tried again.
            if (errno == EINTR) continue;
            // close may change errno, which the caller prints as the reason.
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return true;
}

} // namespace

int printCrashLog(const std::string& path, std::ostream& out, std::ostream& err) {
    pf::Data log;
    if (!readAll(path, log)) {
        err << "trevlin: " << path << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    pf::Error error;
    // An empty file counts as read, so it gets this far with no bytes.
    const auto report = tally::TallyKLCrashReport::initWithData(log, &error);
    if (!report) {
        err << "trevlin: " << path << ": " << error.localizedDescription() << '\n';
        return 1;
    }
    out << tally::TallyKLCrashReportTextFormatter::stringValueForCrashReport(*report,
                                                                             tally::TallyKLCrashReportTextFormat::iOS);
    return 0;
}

} // namespace trevlin::host
