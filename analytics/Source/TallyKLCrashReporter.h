#pragma once
// The crash reporter the analytics use: it knows where the one pending crash log lives, arms
// the crash handlers once per process, and writes live reports of the calling thread.
//
// Enabling prepares everything crash time needs (the log's path, the log writer with its
// facts, the image snapshot, the thread-capture buffers), then registers the crash callback
// for SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV and SIGTRAP and installs the handler of
// uncaught exceptions (std::terminate). At a fatal signal the callback writes the log from the
// crashing thread (mode 0600: it holds identifiers), then hands the signal down the chain, so
// a handler installed before ours still runs and the default action ends the process. A
// thread that crashes while another writes the log waits for that one (10 s at most).
// Only one reporter can be enabled per process; a failed enabling leaves it possible again.
// Runs outside crash time on any thread; live reports are serialised.

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/Source/TallyKLCrashReporterConfig.h"
#include "analytics/TallyCrashReporting.h"
#include "platform/values/Exception.h"

namespace pf {
class Bundle;
}

namespace tally {

// Raised for programming errors (no identifier to use), named "KLCrashReporterException".
class TallyKLCrashReporterException : public pf::Exception {
public:
    explicit TallyKLCrashReporterException(std::string reason) : pf::Exception("KLCrashReporterException", std::move(reason)) {}
};

class TallyKLCrashReporter final : public TallyCrashReporting {
public:
    static constexpr const char* kDataDirectoryName = "com.plausiblelabs.crashreporter.data";
    static constexpr const char* kPendingReportName = "live_report.klcrash";
    static constexpr const char* kQueuedDirectoryName = "queued_reports";
    static constexpr const char* kAlreadyEnabledMessage = "A KLCrashReporter instance has already been enabled";
    static constexpr const char* kMachNotSupportedMessage = "Failed to instantiate the Mach exception server.";
    static constexpr const char* kLiveWriteFailedMessage = "Failed to write the crash report to disk";

    // Identifier and version from the main bundle (the process name without an identifier).
    explicit TallyKLCrashReporter(TallyKLCrashReporterConfig config = TallyKLCrashReporterConfig::defaultConfiguration());
    TallyKLCrashReporter(const pf::Bundle& bundle, TallyKLCrashReporterConfig config);
    TallyKLCrashReporter(std::string applicationIdentifier, std::string applicationVersion, TallyKLCrashReporterConfig config);

    // Makes this reporter the one the analytics create when crash reporting is switched on.
    static void install();

    bool enable(std::string* error) override;
    bool hasPendingCrashReport() override;
    std::optional<pf::Data> loadPendingCrashReportData(std::string* error, bool* unreadable) override;
    void purgePendingCrashReport() override;
    std::optional<pf::Data> generateLiveReport(std::string* error) override;

    const std::string& crashReportDirectory() const { return directory_; }
    std::string queuedCrashReportDirectory() const;
    std::string crashReportPath() const;
    bool populateCrashReportDirectory(std::string* error);

    static std::uint32_t mapToAsyncSymbolicationStrategy(std::uint32_t strategy) { return strategy & 3; }

private:
    bool armHandlers(std::string* error);

    bool enabled_ = false;
    std::string identifier_;
    std::string version_;
    std::string directory_;
    TallyKLCrashReporterConfig config_;
};

} // namespace tally
