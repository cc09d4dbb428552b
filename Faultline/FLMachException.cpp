/*
 * Clears the caller's state and declines to install, and writes the line {"mach_exception":{}}
 * whole, from its opening brace to the newline.
 */
#include "Faultline/FLMachException.h"

namespace faultline {

FLMachInstallResult flMachExceptionInstall(FLMachExceptionState& state, std::uint32_t) {
    state = FLMachExceptionState{};
    return FLMachInstallResult::Unsupported;
}

void flWriteMachExceptionLine(FLRecordStream& stream) {
    stream.sectionStart("mach_exception");
    stream.openObject();
    stream.closeObject();
    stream.endLine();
}

} // namespace faultline
