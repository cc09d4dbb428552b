/*
 * Formats into a stack array and passes it to write() directly, so nothing waits in a stdio
 * buffer.
 */
#include "Faultline/FLRawLog.h"

#include <unistd.h>

namespace faultline {

void flRawLog(const char* format, std::initializer_list<pf::SafeFormatArg> values) {
    char line[512];
    const std::size_t length = pf::safeFormat(line, sizeof line, format != nullptr ? format : "(NULL)", values);
    (void)!::write(STDERR_FILENO, line, length);
}

} // namespace faultline
