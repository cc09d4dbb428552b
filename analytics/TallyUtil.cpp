/*
 * Gathers device facts, hashes, file locations and the opt-out flag for the analytics code.
 * Memory, boot time and disk figures are read afresh from Linux on each call; when such a reading
 * fails it is logged through logf at level 2 and comes back as 0. The log level and the
 * show-errors switch are process-wide atomics, while a mutex keeps reads and writes of the opt-out
 * flag apart. The report builder takes its identifiers, device model and closing checksum from
 * here.
 */
#include "analytics/TallyUtil.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <sys/statvfs.h>
#include <sys/xattr.h>

#include "analytics/TallyKeychainWrapper.h"
#include "platform/device/Device.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Crypto.h"
#include "platform/values/Exception.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"
#include "platform/values/Uuid.h"

namespace tally {

namespace {
std::atomic<int> gLogLevel{1};
std::atomic<bool> gShowErrors{false};
std::mutex gOptOutMutex;

// Built once, on first use; the language makes the initialisation of a local static thread-safe.
// Each entry is its index pushed through eight shift steps: for 128, seven plain shifts leave 1,
// and the eighth gives 0xEDB88320.
const std::array<std::uint32_t, 256>& crcTable() {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Returns a field in bytes, or 0 when the file cannot be read or lacks the field, so a real zero
// and a failure look the same to the caller.
std::uint64_t meminfoBytes(const std::string& field) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> name >> kib) {
        // Takes the rest of the line, usually " kB", so that the next read starts at a name even
        // on lines without a unit. The colon in the comparison belongs to the name as read, and
        // the whole name has to match, so "Active" does not pick up "Active(anon):".
        std::getline(in, unit);
        if (name == field + ":") return kib * 1024;
    }
    return 0;
}

std::optional<struct statvfs> documentsFileSystem() {
    struct statvfs fs {};
    if (::statvfs(pf::Directories::home().c_str(), &fs) != 0) {
        TallyUtil::logf(2, "Error Obtaining System Memory Info: Domain = %s, Code = %ld", "NSPOSIXErrorDomain",
                        static_cast<long>(errno));
        return std::nullopt;
    }
    return fs;
}

TallyKeychainWrapper tallyKeychain() {
    return *TallyKeychainWrapper::keychainWrapperWithIdentifier(TallyUtil::kKeychainIdentifier);
}
} // namespace

void TallyUtil::setLogLevel(int level) { gLogLevel = level; }
int TallyUtil::logLevel() { return gLogLevel; }

void TallyUtil::logf(int level, const char* format, ...) {
    // Checked before formatting, so a suppressed line costs little. At the default level 1 a level
    // 1 line goes out as Info and a level 2 line is dropped.
    if (gLogLevel < level) return;
    va_list args;
    va_start(args, format);
    const std::string line = pf::vformatC(format, args);
    va_end(args);
    pf::Log::write(level <= 1 ? pf::LogLevel::Info : pf::LogLevel::Debug, line);
}

void TallyUtil::setShowErrorInLogEnabled(bool enabled) { gShowErrors = enabled; }

// Rethrowing inside the try is how the type behind an exception_ptr is found; the last handler
// takes whatever the first two do not, so the exception ends here. The lines are level 2, so they
// also need a log level of at least 2.
void TallyUtil::handleException(const std::exception_ptr& exception) {
    if (!gShowErrors || !exception) return;
    try {
        std::rethrow_exception(exception);
    } catch (const pf::Exception& e) {
        logf(2, "Tally: Caught Exception in Tally Analytics Code");
        logf(2, "Tally: -----------------------------------------");
        logf(2, "Tally: Name:%s Reason:%s", e.name().c_str(), e.reason().c_str());
    } catch (const std::exception& e) {
        logf(2, "Tally: Caught Error in Tally Analytics Code");
        logf(2, "Tally: %s", e.what());
    } catch (...) {
        logf(2, "Tally: Caught Error in Tally Analytics Code");
    }
}

std::string TallyUtil::filePathDirectory() {
    const std::string path = pf::Directories::applicationSupportDirectory() + "/" + kDirectoryName;
    // The attribute is set only when the directory has just been made, and after that step,
    // because setxattr fails on a path that does not exist. The path is returned even if creating
    // it failed.
    if (!pf::FileUtil::isDirectory(path)) {
        pf::FileUtil::createDirectory(path);
        addSkipBackupAttributeToItem(path);
    }
    return path;
}

std::string TallyUtil::oldFilePathDirectoryUptilAgentVersion109() {
    const std::string path = pf::Directories::libraryDirectory() + "/" + kDirectoryName;
    if (!pf::FileUtil::isDirectory(path)) pf::FileUtil::createDirectory(path);
    return path;
}

bool TallyUtil::addSkipBackupAttributeToItem(const std::string& path) {
    // Linux keeps a user's own attributes in the "user." namespace.
    const std::uint8_t on = 1;
    return ::setxattr(path.c_str(), "user.com.apple.MobileBackup", &on, 1, 0) == 0;
}

std::uint32_t TallyUtil::dataChecksum(const pf::Data& data) {
    const auto& table = crcTable();
    std::uint32_t crc = 0xFFFFFFFFu;
    // Each byte picks a table entry through the low 8 bits of the running value. Empty data leaves
    // the preset untouched, and its complement is 0.
    for (const std::uint8_t byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string TallyUtil::md5String(const std::string& text) { return pf::hexDigest(pf::DigestAlgorithm::MD5, text); }

pf::Data TallyUtil::hashData(const pf::Data& data) { return pf::digest(pf::DigestAlgorithm::SHA1, data); }

std::int32_t TallyUtil::stringHash(const std::string& text) {
    std::uint32_t hash = 2166136261u;  // FNV-1a: the same on every run and machine
    // The unsigned char matters: a signed one would spread the sign of bytes above 127 into the
    // upper bits and change the hash. Multiplication wraps modulo 2^32 by definition. The result
    // can be negative; empty text gives -2128831035.
    for (const unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return static_cast<std::int32_t>(hash);
}

// Missing or non-numeric parts count as 0 and parts after the third are ignored: "9.3.5" gives
// 90305 and "10.2" gives 100200. Versions compare correctly as integers while the second and third
// parts stay below 100.
int TallyUtil::systemVersionAsInteger(const std::string& version) {
    int parts[3] = {0, 0, 0};
    std::istringstream in(version);
    std::string part;
    for (int i = 0; i < 3 && std::getline(in, part, '.'); ++i) parts[i] = std::atoi(part.c_str());
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

int TallyUtil::getSystemVersionAsAnInteger() {
    static const int version = systemVersionAsInteger(pf::Device::current().systemVersion());
    return version;
}

bool TallyUtil::isIPad() { return pf::Device::current().userInterfaceIdiom() == pf::UserInterfaceIdiom::Pad; }

std::string TallyUtil::devicePlatform() { return pf::Device::current().machine(); }

std::optional<std::string> TallyUtil::getIdentifierForVendor() {
    return pf::Device::current().identifierForVendor().string();
}

std::optional<pf::Data> TallyUtil::getMACUID() {
    // Formed only below system 7.0 from en0's address; the platform always reports a newer
    // system, and Linux names its interfaces otherwise.
    return std::nullopt;
}

std::string TallyUtil::generateCFUUID() {
    // Names of local files, not secrets: drawn without the crypto library, whose per-thread
    // state would outlive the session queue's threads at exit.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    pf::Uuid::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        // Two 64-bit draws fill the 16 bytes, lowest byte first. The generator is per thread, so
        // no lock is needed.
        const std::uint64_t word = generator();
        for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    // Only the top bits are replaced and the rest stay random: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return pf::Uuid(bytes).string();
}

TallyUtil::MemoryReading TallyUtil::memoryReading() {
    MemoryReading reading;
    reading.free = meminfoBytes("MemFree");
    reading.active = meminfoBytes("Active");
    reading.inactive = meminfoBytes("Inactive");
    reading.wired = meminfoBytes("Unevictable") + meminfoBytes("Mlocked");
    // A running system has some free memory, so 0 is taken as a failed read. The reading is still
    // returned, with whatever fields were found.
    if (reading.free == 0) logf(2, "Failed to fetch vm statistics");
    return reading;
}

long TallyUtil::lastBootTime() {
    std::ifstream in("/proc/stat");
    std::string name;
    // Walks the file word by word until "btime"; the number after it is the boot time in seconds
    // since the epoch.
    while (in >> name) {
        if (name == "btime") {
            long seconds = 0;
            if (in >> seconds) return seconds;
            break;
        }
    }
    logf(2, "Failed to get last boot time");
    return 0;
}

std::uint64_t TallyUtil::getDiskSize() {
    const auto fs = documentsFileSystem();
    // Block counts are in units of f_frsize, not f_bsize. Widening first keeps the product in 64
    // bits even where the count type is 32 bits wide.
    return fs ? std::uint64_t{fs->f_blocks} * fs->f_frsize : 0;
}

std::uint64_t TallyUtil::getFreeDiskspace() {
    const auto fs = documentsFileSystem();
    // f_bavail leaves out the blocks reserved for privileged users, so this can be less than all
    // the free space.
    return fs ? std::uint64_t{fs->f_bavail} * fs->f_frsize : 0;
}

float TallyUtil::getBatteryLevel() {
    auto& device = pf::Device::current();
    const bool wasOn = device.isBatteryMonitoringEnabled();
    // Monitoring is switched on just for the reading and then put back, so a caller that had it on
    // keeps it on. getBatteryState does the same.
    if (!wasOn) device.setBatteryMonitoringEnabled(true);
    const float level = device.batteryLevel() * 100.0f;
    if (!wasOn) device.setBatteryMonitoringEnabled(false);
    return level;
}

int TallyUtil::getBatteryState() {
    auto& device = pf::Device::current();
    const bool wasOn = device.isBatteryMonitoringEnabled();
    if (!wasOn) device.setBatteryMonitoringEnabled(true);
    const int state = static_cast<int>(device.batteryState());
    if (!wasOn) device.setBatteryMonitoringEnabled(false);
    return state;
}

void TallyUtil::setTallyOptOut(bool optOut) {
    std::lock_guard lock(gOptOutMutex);
    tallyKeychain().setObject(optOut, kUserOptOutKey);
}

bool TallyUtil::hasUserOptedOut() {
    std::lock_guard lock(gOptOutMutex);
    const auto stored = tallyKeychain().objectForKey(kUserOptOutKey);
    // With nothing stored, the user counts as not opted out.
    return stored && stored->boolValue();
}

void TallyUtil::cleanupStoredIdentifierForVendor() { tallyKeychain().removeObjectForKey(kLegacyDataKey); }

} // namespace tally
