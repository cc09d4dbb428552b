#pragma once
// What the analytics need of their crash reporter: enable it at start, hand over the crash
// log a former run left, and produce a live report for a logged error. The crash reporter
// implements this; until one is installed (setFactory) crash reporting asked for at start
// only logs that no reporter could be enabled.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/values/Data.h"

namespace tally {

class TallyCrashReporting {
public:
    virtual ~TallyCrashReporting() = default;

    // False with a reason when the reporter cannot be armed.
    virtual bool enable(std::string* error) = 0;
    virtual bool hasPendingCrashReport() = 0;
    // The pending log, or nothing with a reason. `unreadable` tells a log that is there but
    // could not be read this time (no descriptors left, an I/O error), to be kept for a later
    // read, from one that is gone, no log at all or one no read will ever get (no permission,
    // links in a loop).
    virtual std::optional<pf::Data> loadPendingCrashReportData(std::string* error, bool* unreadable) = 0;
    virtual void purgePendingCrashReport() = 0;
    virtual std::optional<pf::Data> generateLiveReport(std::string* error) = 0;

    using Factory = std::function<std::shared_ptr<TallyCrashReporting>()>;
    static void setFactory(Factory factory);
    // A new reporter from the installed factory, or null when none is installed.
    static std::shared_ptr<TallyCrashReporting> create();
};

} // namespace tally
