#pragma once
// The decoded crash log's records: immutable values made by TallyKLCrashReport from one log,
// read by the text formatter and by whoever shows a report. An absent optional field is an
// empty std::optional; numbers keep the widths the log gives them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Value.h"

namespace tally {

// The log's enums keep their wire values; a value outside the named ones is kept as it came.
enum class TallyKLCrashOperatingSystem : std::int32_t { MacOSX = 0, iPhoneOS = 1, iPhoneSimulator = 2, Unknown = 3 };
enum class TallyKLCrashArchitecture : std::int32_t {
    X86_32 = 0,
    X86_64 = 1,
    ARMv6 = 2,
    PPC = 3,
    PPC64 = 4,
    ARMv7 = 5,
    Unknown = 6,
};
enum class TallyKLCrashTypeEncoding : std::int32_t { Unknown = 0, Mach = 1 };

struct TallyKLCrashReportProcessorInfo {
    TallyKLCrashTypeEncoding typeEncoding = TallyKLCrashTypeEncoding::Unknown;
    std::uint64_t type = 0;
    std::uint64_t subtype = 0;
};

struct TallyKLCrashReportSystemInfo {
    TallyKLCrashOperatingSystem operatingSystem = TallyKLCrashOperatingSystem::Unknown;
    std::string operatingSystemVersion;
    std::optional<std::string> operatingSystemBuild;
    TallyKLCrashArchitecture architecture = TallyKLCrashArchitecture::Unknown;
    std::optional<pf::Date> timestamp;  // absent when the log says 0
};

struct TallyKLCrashReportMachineInfo {
    std::optional<std::string> modelName;
    TallyKLCrashReportProcessorInfo processorInfo;
    std::uint32_t processorCount = 0;
    std::uint32_t logicalProcessorCount = 0;
};

struct TallyKLCrashReportApplicationInfo {
    std::string applicationIdentifier;
    std::string applicationVersion;
};

struct TallyKLCrashReportProcessInfo {
    std::optional<std::string> processName;
    std::uint32_t processID = 0;
    std::optional<std::string> processPath;
    std::optional<pf::Date> processStartTime;
    std::optional<std::string> parentProcessName;
    std::uint32_t parentProcessID = 0;
    bool native = false;
};

struct TallyKLCrashReportSignalInfo {
    std::string name;
    std::string code;
    std::uint64_t address = 0;
};

struct TallyKLCrashReportMachExceptionInfo {
    std::uint64_t type = 0;
    std::vector<std::uint64_t> codes;
};

struct TallyKLCrashReportSymbolInfo {
    std::string symbolName;
    std::uint64_t startAddress = 0;
    std::uint64_t endAddress = 0;  // 0 when the log has none
};

struct TallyKLCrashReportStackFrameInfo {
    std::uint64_t instructionPointer = 0;
    std::optional<TallyKLCrashReportSymbolInfo> symbolInfo;
};

struct TallyKLCrashReportRegisterInfo {
    std::string registerName;
    std::uint64_t registerValue = 0;
};

struct TallyKLCrashReportThreadInfo {
    std::int64_t threadNumber = 0;
    std::vector<TallyKLCrashReportStackFrameInfo> stackFrames;
    bool crashed = false;
    std::vector<TallyKLCrashReportRegisterInfo> registers;
};

struct TallyKLCrashReportBinaryImageInfo {
    std::optional<TallyKLCrashReportProcessorInfo> codeType;
    std::uint64_t imageBaseAddress = 0;
    std::uint64_t imageSize = 0;
    std::string imageName;
    bool hasImageUUID = false;
    std::string imageUUID;  // lower-case hexadecimal, two digits a byte

    // The UUID bytes as the log carries them become imageUUID's text.
    void setImageUUIDBytes(const std::uint8_t* bytes, std::size_t length);
};

struct TallyKLCrashReportExceptionInfo {
    std::string exceptionName;
    std::string exceptionReason;
    std::optional<std::vector<TallyKLCrashReportStackFrameInfo>> stackFrames;
};

} // namespace tally
