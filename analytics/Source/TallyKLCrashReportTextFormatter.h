#pragma once
// Renders a decoded crash log as a text crash log in the platform's customary layout (the
// layout crash-log tools read). Pure: any thread. Missing values print as "???"; formatting
// never fails. Text is UTF-8, so the formatter has no encoding to choose.

#include <cstdint>
#include <string>

#include "analytics/Source/TallyKLCrashReport.h"
#include "platform/values/Data.h"

namespace tally {

// The one text layout there is.
enum class TallyKLCrashReportTextFormat : std::int32_t { iOS = 0 };

class TallyKLCrashReportTextFormatter final {
public:
    explicit TallyKLCrashReportTextFormatter(TallyKLCrashReportTextFormat textFormat = TallyKLCrashReportTextFormat::iOS)
        : textFormat_(textFormat) {}

    pf::Data formatReport(const TallyKLCrashReport& report) const;

    static std::string stringValueForCrashReport(const TallyKLCrashReport& report,
                                                 TallyKLCrashReportTextFormat textFormat);
    // One line of a backtrace: index, image, pc, and the symbol (or image base) with the offset.
    static std::string formatStackFrame(const TallyKLCrashReportStackFrameInfo& frame, long frameIndex,
                                        const TallyKLCrashReport& report, bool lp64);

private:
    TallyKLCrashReportTextFormat textFormat_;
};

} // namespace tally
