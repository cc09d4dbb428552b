#pragma once
// The reader of the crash log format: checks the 8-byte header, unpacks the report message
// with protobuf-c and keeps it as immutable records. Any thread; the object is a value once
// made. Every refusal is an error of code 2 in "KLCrashReporterErrorDomain" whose description
// says which check failed.

#include <memory>
#include <optional>
#include <vector>

#include "analytics/Source/TallyKLCrashReportInfo.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/values/Uuid.h"

namespace tally {

inline constexpr const char* kKLCrashReporterErrorDomain = "KLCrashReporterErrorDomain";

class TallyKLCrashReport final {
public:
    // The report a log holds, or nullptr with *error set (when error is given).
    static std::shared_ptr<const TallyKLCrashReport> initWithData(const pf::Data& data, pf::Error* error);

    const TallyKLCrashReportSystemInfo& systemInfo() const { return systemInfo_; }
    const std::optional<TallyKLCrashReportMachineInfo>& machineInfo() const { return machineInfo_; }
    const TallyKLCrashReportApplicationInfo& applicationInfo() const { return applicationInfo_; }
    const std::optional<TallyKLCrashReportProcessInfo>& processInfo() const { return processInfo_; }
    const TallyKLCrashReportSignalInfo& signalInfo() const { return signalInfo_; }
    const std::optional<TallyKLCrashReportMachExceptionInfo>& machExceptionInfo() const { return machExceptionInfo_; }
    const std::vector<TallyKLCrashReportThreadInfo>& threads() const { return threads_; }
    const std::vector<TallyKLCrashReportBinaryImageInfo>& images() const { return images_; }
    const std::optional<TallyKLCrashReportExceptionInfo>& exceptionInfo() const { return exceptionInfo_; }
    const std::optional<pf::Uuid>& uuidRef() const { return uuid_; }

    bool hasMachineInfo() const { return machineInfo_.has_value(); }
    bool hasProcessInfo() const { return processInfo_.has_value(); }
    bool hasExceptionInfo() const { return exceptionInfo_.has_value(); }

    // The image with base <= address < base + size, or nullptr.
    const TallyKLCrashReportBinaryImageInfo* imageForAddress(std::uint64_t address) const;

private:
    friend class TallyKLCrashReportDecoder;
    TallyKLCrashReport() = default;

    TallyKLCrashReportSystemInfo systemInfo_;
    std::optional<TallyKLCrashReportMachineInfo> machineInfo_;
    TallyKLCrashReportApplicationInfo applicationInfo_;
    std::optional<TallyKLCrashReportProcessInfo> processInfo_;
    TallyKLCrashReportSignalInfo signalInfo_;
    std::optional<TallyKLCrashReportMachExceptionInfo> machExceptionInfo_;
    std::vector<TallyKLCrashReportThreadInfo> threads_;
    std::vector<TallyKLCrashReportBinaryImageInfo> images_;
    std::optional<TallyKLCrashReportExceptionInfo> exceptionInfo_;
    std::optional<pf::Uuid> uuid_;
};

} // namespace tally
