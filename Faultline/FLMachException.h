#pragma once
// Exception-port capture. Linux has no task exception ports, so installation takes nothing
// and reports that it is unsupported: the mask stays 0 and every crash comes through the
// signal handlers, whose record carries an empty "mach_exception" object.

#include <cstdint>

#include "Faultline/FLRecordStream.h"

namespace faultline {

struct FLMachExceptionState {
    std::uint32_t mask = 0;
    std::uint32_t savedCount = 0;
};

enum class FLMachInstallResult { Installed, Unsupported };

// `keptAsSignals` are the mask bits the delegate wants delivered as signals instead.
FLMachInstallResult flMachExceptionInstall(FLMachExceptionState& state, std::uint32_t keptAsSignals);

// The record's "mach_exception" line for a crash that came through a signal.
void flWriteMachExceptionLine(FLRecordStream& stream);

} // namespace faultline
