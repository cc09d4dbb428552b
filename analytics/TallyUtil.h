#pragma once
// The analytics' utilities: its log level and exception policy, the kit directory,
// digests and the report checksum, device facts and live readings, identifiers and the
// opt-out flag. Class-level; every call is thread-safe.
//
// Live readings come from Linux: memory from /proc/meminfo, boot time from /proc/stat,
// disk sizes from statvfs on the documents directory; battery and screen from pf::Device.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/values/Data.h"

namespace tally {

class TallyUtil final {
public:
    TallyUtil() = delete;

    static constexpr const char* kKeychainIdentifier = "com.tally.analytics";
    static constexpr const char* kUserOptOutKey = "TallyUserOptOut";
    static constexpr const char* kLegacyDataKey = "TallyDataKey";
    static constexpr const char* kDirectoryName = "TallyFiles";

    // A line of level N is written when the log level is at least N (default 1).
    static void setLogLevel(int level);
    static int logLevel();
    static void logf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static void setShowErrorInLogEnabled(bool enabled);
    // Logs a caught exception when showing errors is enabled; never rethrows.
    static void handleException(const std::exception_ptr& exception);

    // "<application support>/TallyFiles", created when missing and kept out of backups.
    static std::string filePathDirectory();
    // "<library>/TallyFiles", where kits before agent version 110 kept their files; created
    // when missing.
    static std::string oldFilePathDirectoryUptilAgentVersion109();
    static bool addSkipBackupAttributeToItem(const std::string& path);

    // CRC-32 as zlib computes it (reflected 0xEDB88320, preset and result complemented).
    static std::uint32_t dataChecksum(const pf::Data& data);
    static std::string md5String(const std::string& text);
    static pf::Data hashData(const pf::Data& data);
    // A stable hash of a text, for file names ("%d").
    static std::int32_t stringHash(const std::string& text);

    // a.b.c as a * 10000 + b * 100 + c.
    static int systemVersionAsInteger(const std::string& version);
    static int getSystemVersionAsAnInteger();
    static bool isIPad();
    static std::string devicePlatform();
    static std::optional<std::string> getIdentifierForVendor();
    // No advertising identifier exists here; ad tracking is then taken as enabled.
    static std::optional<std::string> getTallyId() { return std::nullopt; }
    static bool isAdTrackingEnabled() { return true; }
    // Only below system 7.0, which this platform never reports.
    static std::optional<pf::Data> getMACUID();
    static std::string generateCFUUID();

    struct MemoryReading {
        std::uint64_t free = 0, active = 0, inactive = 0, wired = 0;
    };
    static MemoryReading memoryReading();
    static long lastBootTime();
    static std::uint64_t getDiskSize();
    static std::uint64_t getFreeDiskspace();
    static float getBatteryLevel();
    static int getBatteryState();

    static void setTallyOptOut(bool optOut);
    static bool hasUserOptedOut();
    static void cleanupStoredIdentifierForVendor();
};

} // namespace tally
