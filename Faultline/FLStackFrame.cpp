/*
 * Formats a frame as one line of text, its layout chosen by whether a file name is known.
 */
#include "Faultline/FLStackFrame.h"

#include <cstdio>

namespace faultline {

std::string FLStackFrame::description() const {
    const std::string name = symbol.value_or("(null)");
    // A 64-bit address needs at most 19 bytes: 0x, sixteen digits and the terminator.
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(this->address));
    if (fileName) return "{[" + std::string(address) + "] " + *fileName + " - " + name + ":" + std::to_string(lineNumber) + "}";
    return "{[" + std::string(address) + " + " + std::to_string(lineNumber) + "] " + name + "}";
}

} // namespace faultline
