// libFuzzer entry for the crash log reader: no input may crash it; a log it reads renders as
// a whole text crash log, and every frame's image lookup stays within the image it names.

#include <cstdint>
#include <cstdlib>

#include "analytics/Source/TallyKLCrashReportTextFormatter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pf::Data log(data, data + size);
    pf::Error error;
    const auto report = tally::TallyKLCrashReport::initWithData(log, &error);
    if (!report) {
        if (error.code() != 2 || error.localizedDescription().empty()) std::abort();
        return 0;
    }
    const std::string text = tally::TallyKLCrashReportTextFormatter::stringValueForCrashReport(
        *report, tally::TallyKLCrashReportTextFormat::iOS);
    if (text.find("Binary Images:\n") == std::string::npos || text.back() != '\n') std::abort();
    for (const auto& thread : report->threads()) {
        for (const auto& frame : thread.stackFrames) {
            const auto* image = report->imageForAddress(frame.instructionPointer);
            if (image && (frame.instructionPointer < image->imageBaseAddress ||
                          frame.instructionPointer - image->imageBaseAddress >= image->imageSize))
                std::abort();
        }
    }
    return 0;
}
