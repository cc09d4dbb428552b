#include "Faultline/FLRawLog.h"

#include <unistd.h>

#include <cstring>

namespace faultline {

void flRawLog(const char* text) {
    if (text == nullptr) text = "(NULL)";
    (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

} // namespace faultline
