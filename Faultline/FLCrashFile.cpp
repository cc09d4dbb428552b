/*
 * Reads a crash record from disk and answers questions about it. The constructor merges the
 * record's lines into one dictionary, and the accessors for recorded fields look their values up
 * there, so a file that could not be read leaves an object that isValid() rejects. Threads and
 * exception frames are different: they exist only after symbolicateWithUUIDMap(), which finds the
 * image each recorded address fell in and moves the address to where that image is loaded now. The
 * session message is built from those results, so symbolication has to come before writing if the
 * session is to carry threads.
 */
#include "Faultline/FLCrashFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "Faultline/FLPercentEscape.h"
#include "Faultline/FLRecordValue.h"
#include "Faultline/FLRecordReader.h"
#include "platform/values/Log.h"

namespace faultline {
namespace {

std::string lowered(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for a negative value, which a
    // plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Swaps the extension of the last path component. A dot counts only after the last slash:
// "/d/abc.flrecord" becomes "/d/abc.fllog", while "/a.b/rec" has its dot in a folder name and
// becomes "/a.b/rec.fllog".
std::string withExtension(const std::string& path, const char* extension) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
    return stem + "." + extension;
}

} // namespace

std::optional<pf::Dictionary> FLCrashFile::parse(const std::string& path) {
    // Not blocking: a pipe in the record's place would wait for a writer, and the launch with it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info{};
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read next even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    FLRecordReader reader(fd);
    pf::Dictionary merged;
    int lines = 0;
    // The count never passes kMaxLines, so a record that announces 23 lines or more cannot pass
    // isValid().
    while (lines < kMaxLines) {
        auto line = reader.readLine();
        // A line cut short would pass for a whole one, with members lost; not counted, it
        // leaves the record short of its lines, as a missing one does.
        if (!line || !reader.lineWasWhole()) break;
        ++lines;
        // The merge is by top-level key and not deep: when two lines bring the same section, the
        // later one replaces the whole earlier value.
        for (auto& [key, value] : *line) merged[key] = std::move(value);
    }
    ::close(fd);
    // Set after the merge, so that a "file_lines" member found in the record itself is overwritten
    // by the real count and cannot satisfy isValid().
    merged["file_lines"] = lines;
    return merged;
}

// A failed parse becomes an empty dictionary instead of an error, and the caller learns of it
// through isValid(). The log is expected beside the record, under the same stem.
FLCrashFile::FLCrashFile(const std::string& path)
    : crashData_(parse(path).value_or(pf::Dictionary{})), logFilePath_(withExtension(path, kLogExtension)) {}

bool FLCrashFile::isValid() const {
    // The type is checked first: in an empty record both counts are missing, and two missing
    // values must not pass for equal ones.
    const pf::Value& expected = crashData_["schema"]["expected_lines"];
    if (expected.asInteger() == nullptr || crashData_["file_lines"] != expected) return false;
    // The identifier names the session file; only what the writer puts there is taken, so a
    // forged one cannot name a path.
    const std::string id = identifier();
    return id.size() == kIdentifierLength &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> FLCrashFile::text(const char* section, const char* key) const {
    return flRecordString(crashData_[section][key]);
}

// A dashed UUID of 36 characters loses its 4 dashes and comes out as the 32 that isValid() asks
// for. A missing identifier gives an empty string, which fails that length check.
std::string FLCrashFile::identifier() const {
    std::string id = text("identity", "identifier").value_or("");
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return lowered(id);
}

std::map<std::string, std::string> FLCrashFile::customKeys() const {
    std::map<std::string, std::string> keys;
    if (const auto* attributes = crashData_["custom_attributes"].asDictionary()) {
        // Two written keys may decode to the same plain key; the one visited later then replaces
        // the earlier value.
        for (const auto& [key, value] : *attributes) {
            const auto* escaped = value.asString();
            if (escaped == nullptr) continue;
            // Keys are written escaped as values are; one that does not decode is kept as written.
            if (auto plain = flPercentUnescape(*escaped)) keys[flPercentUnescape(key).value_or(key)] = *plain;
        }
    }
    return keys;
}

std::optional<std::string> FLCrashFile::bundleVersion() const { return text("executable", "version"); }
std::optional<std::string> FLCrashFile::bundleShortVersionString() const { return text("executable", "display_version"); }
std::optional<std::string> FLCrashFile::OSVersion() const { return text("host", "os_version"); }
std::optional<std::string> FLCrashFile::OSBuildVersion() const { return text("host", "os_build"); }
std::optional<std::string> FLCrashFile::deviceId() const { return text("identity", "device_id"); }
std::optional<std::string> FLCrashFile::vendorId() const { return text("identity", "vendor_id"); }
std::optional<std::string> FLCrashFile::advertisingId() const { return text("identity", "advertising_id"); }
std::optional<std::string> FLCrashFile::fontToken() const { return text("identity", "font_token"); }
std::optional<std::string> FLCrashFile::objcSelectorName() const { return text("runtime", "objc_selector"); }

// Nothing, rather than 0, when no integer was recorded, so that the session can leave its end time
// out.
std::optional<std::uint64_t> FLCrashFile::crashedOnDate() const {
    const pf::Value& ended = crashData_["identity"]["ended_at"];
    if (ended.asInteger() == nullptr) return std::nullopt;
    return flRecordNumber(ended);
}

std::string FLCrashFile::mainExecutableUUID() const { return lowered(text("executable", "uuid").value_or("")); }

const pf::Array& FLCrashFile::sortedBinaryImageData() const {
    // Static because the method returns a reference: the empty array must outlive the call.
    static const pf::Array kNone;
    const auto* images = crashData_["binary_images"].asArray();
    return images != nullptr ? *images : kNone;
}

const std::vector<std::string>& FLCrashFile::binaryImageUUIDs() {
    if (!uuids_) {
        uuids_.emplace();
        // An image without a UUID still adds an empty string, so that index n here stays image n
        // of sortedBinaryImageData(). The list is built on the first call and kept.
        for (const auto& image : sortedBinaryImageData()) uuids_->push_back(lowered(flRecordString(image["uuid"]).value_or("")));
    }
    return *uuids_;
}

FLArchitecture FLCrashFile::architecture() const {
    static const std::map<std::string, FLArchitecture> kNames = {
        {"armv6", FLArchitecture::ArmV6},   {"armv7", FLArchitecture::ArmV7},   {"armv7s", FLArchitecture::ArmV7s},
        {"x86_64", FLArchitecture::X86_64}, {"i386", FLArchitecture::X86_32},   {"arm64", FLArchitecture::Arm64},
    };
    // The match is exact and case-sensitive; a name outside the table, or none, gives Unknown.
    const auto found = kNames.find(text("executable", "architecture").value_or(""));
    return found != kNames.end() ? found->second : FLArchitecture::Unknown;
}

// Replaces the frame's symbol and offset when this process has the same image loaded and dladdr
// finds a name in it. On every early return the frame keeps what it came with.
void FLCrashFile::symbolicate(FLStackFrame& frame, const std::map<std::string, std::uint64_t>& uuidMap) const {
    const pf::Value* image = nullptr;
    for (const auto& candidate : sortedBinaryImageData()) {
        const std::uint64_t start = flRecordNumber(candidate["address"]);
        // Half-open: the first byte past an image belongs to the next one.
        if (frame.address >= start && frame.address - start < flRecordNumber(candidate["size"])) {
            image = &candidate;
            break;
        }
    }
    if (image == nullptr) return;
    const auto loaded = uuidMap.find(lowered(flRecordString((*image)["uuid"]).value_or("")));
    if (loaded == uuidMap.end()) return;
    // The distance into the image is the same in both processes; only the base differs. Address
    // 0x104010 in an image recorded at 0x100000 and loaded here at 0x200000 becomes 0x204010; if
    // dladdr puts the symbol at 0x204000, the offset is 0x10.
    const std::uint64_t here = loaded->second + (frame.address - flRecordNumber((*image)["address"]));
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(here), &info) == 0 || info.dli_sname == nullptr) return;
    frame.symbol = info.dli_sname;
    frame.offset = here - reinterpret_cast<std::uint64_t>(info.dli_saddr);
}

FLStackFrame FLCrashFile::frameFrom(const pf::Value& dictionary,
                                    const std::map<std::string, std::uint64_t>& uuidMap) const {
    FLStackFrame frame = FLStackFrame::stackFrameWithAddress(flRecordNumber(dictionary["address"]));
    frame.fileName = flRecordString(dictionary["file"]);
    frame.symbol = flRecordString(dictionary["symbol"]);
    frame.lineNumber = static_cast<std::uint32_t>(dictionary["line"].integerValue());
    // Runs after the recorded symbol is set, so that a name found in this process wins and the
    // recorded one remains as the fallback.
    symbolicate(frame, uuidMap);
    return frame;
}

void FLCrashFile::symbolicateWithUUIDMap(const std::map<std::string, std::uint64_t>& uuidMap) {
    // The comparison is exact and the record's side is lower-cased, so
    // setProcessingExecutableUUID() has to be called before this, with a lower-case UUID.
    executablesMatch_ = processingExecutableUUID_ == mainExecutableUUID();
    threads_.clear();
    const pf::Value& crashed = crashData_["crashed_thread"];
    const auto* recorded = crashData_["threads"].asArray();
    for (std::size_t index = 0; recorded != nullptr && index < recorded->size(); ++index) {
        FLThread thread;
        // The integer check keeps a record without "crashed_thread" from marking a thread by a
        // default number.
        const bool isCrashed = crashed.asInteger() != nullptr && flRecordNumber(crashed) == index;
        if (isCrashed) thread.setCrashed(true);
        if (const auto* frames = (*recorded)[index].asArray()) {
            for (const auto& dictionary : *frames) {
                thread.frames.push_back(frameFrom(dictionary, uuidMap));
                if (isCrashed) thread.frames.back().importance = FLThread::kCrashedImportance;
            }
        }
        // Names and queue names are arrays parallel to "threads": the same index means the same
        // thread.
        thread.pthreadName = flRecordString(crashData_["thread_names"].at(index));
        thread.dispatchQueueName = flRecordString(crashData_["dispatch_queue_names"].at(index));
        if (isCrashed) {
            if (const auto* state = crashData_["thread_state"].asDictionary()) {
                for (const auto& [name, value] : *state) thread.registers.emplace_back(name, flRecordNumber(value));
            }
        }
        threads_.push_back(std::move(thread));
    }
    // Cleared like threads_ above, so a second call with another map rebuilds the frames instead
    // of appending to them.
    exceptionFrames_.clear();
    if (const auto* backtrace = crashData_["exception"]["backtrace"].asArray()) {
        for (const auto& dictionary : *backtrace) exceptionFrames_.push_back(frameFrom(dictionary, uuidMap));
    }
}

} // namespace faultline
