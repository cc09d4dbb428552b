#pragma once
// A crash record read back at the next launch: its lines merged into one dictionary, checked
// against the schema's line count, its frames symbolicated against the images of this
// process, and written out as a packed session file. One thread at a time; not crash time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Faultline/FLStackFrame.h"
#include "platform/values/Value.h"

namespace faultline {

enum class FLArchitecture : int { X86_32 = 0, X86_64 = 1, ArmV6 = 5, ArmV7 = 6, Unknown = 7, ArmV7s = 8, Arm64 = 9 };

class FLCrashFile final {
public:
    static constexpr const char* kRecordExtension = "flrecord";
    static constexpr const char* kLogExtension = "fllog";
    static constexpr const char* kSessionExtension = "fl";
    static constexpr int kMaxLines = 22;
    // Hex digits in a session identifier without its dashes.
    static constexpr std::size_t kIdentifierLength = 32;
    // A record or its log past this size is damaged or forged and is not read: the writer's
    // largest record (every thread at its frame limit, every image and attribute) is under 3 MB.
    static constexpr std::uintmax_t kMaxFileBytes = 4 * 1024 * 1024;

    // The merged lines and "file_lines"; nothing when the file cannot be opened, is not a
    // regular file or is larger than kMaxFileBytes. Reading ends at a line cut short, which
    // is neither merged nor counted.
    static std::optional<pf::Dictionary> parse(const std::string& path);

    explicit FLCrashFile(const std::string& path);

    // The number of lines read equals the schema's "expected_lines", and the identifier is a
    // session's: 32 hex digits once its dashes are gone.
    bool isValid() const;

    const pf::Value& crashData() const { return crashData_; }
    // The session identifier without dashes, lower-cased.
    std::string identifier() const;
    // Custom attributes with their percent escapes taken off; undecodable ones are dropped.
    std::map<std::string, std::string> customKeys() const;
    std::optional<std::string> bundleVersion() const;
    std::optional<std::string> bundleShortVersionString() const;
    std::optional<std::uint64_t> crashedOnDate() const;
    std::optional<std::string> OSVersion() const;
    std::optional<std::string> OSBuildVersion() const;
    std::optional<std::string> deviceId() const;
    std::optional<std::string> vendorId() const;
    std::optional<std::string> advertisingId() const;
    std::optional<std::string> fontToken() const;
    std::optional<std::string> objcSelectorName() const;
    std::string mainExecutableUUID() const;
    const pf::Array& sortedBinaryImageData() const;
    const std::vector<std::string>& binaryImageUUIDs();
    FLArchitecture architecture() const;
    const std::string& logFilePath() const { return logFilePath_; }
    const std::vector<FLThread>& threads() const { return threads_; }
    const std::vector<FLStackFrame>& exceptionFrames() const { return exceptionFrames_; }
    void setProcessingExecutableUUID(std::string uuid) { processingExecutableUUID_ = std::move(uuid); }
    bool executablesMatch() const { return executablesMatch_; }

    // `uuidMap`: lower-case image UUID to its load address in this process. Rebuilds the
    // threads (the crashed one with the record's registers) and the exception frames.
    void symbolicateWithUUIDMap(const std::map<std::string, std::uint64_t>& uuidMap);

    // True when the whole packed session message reached the file (created 0600); a write that
    // falls short removes the file.
    bool writeFLFileToPath(const std::string& path) const;

private:
    std::optional<std::string> text(const char* section, const char* key) const;
    FLStackFrame frameFrom(const pf::Value& frame, const std::map<std::string, std::uint64_t>& uuidMap) const;
    void symbolicate(FLStackFrame& frame, const std::map<std::string, std::uint64_t>& uuidMap) const;

    pf::Value crashData_;
    std::string processingExecutableUUID_;
    bool executablesMatch_ = false;
    std::string logFilePath_;
    std::optional<std::vector<std::string>> uuids_;
    std::vector<FLThread> threads_;
    std::vector<FLStackFrame> exceptionFrames_;
};

} // namespace faultline
