#pragma once
// Everything a crash record needs, gathered ahead of the crash into memory of its own: a
// fixed record in the allocator's read-only region (protected once set-up is done) and a
// mutable record in its writable region. Crash-time code reads both without locks.
//
// The context object itself lies in the writable region with the live values; its texts lie
// in the read-only one.
//
// Each section (host, process, executable) is marked ready on its own when its set-up task
// has written it; crash-time code skips sections that are not ready, so a slow set-up never
// leaves a half-written section to be read. The context as a whole is ready after set-up.
// One per process; set up once, from the thread that starts the kit.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Faultline/FLAllocator.h"
#include "platform/device/DeviceFacts.h"

namespace faultline {

enum FLSection : std::uint32_t { kSectionHost = 1u << 0, kSectionProcess = 1u << 1, kSectionExecutable = 1u << 2 };

struct FLHostInfo {
    const char* machine = nullptr;  // hw.machine, from the device facts' `machine`
    const char* model = nullptr;    // hw.model, from `hardwareModel`
    const char* locale = nullptr;
    const char* osBuild = nullptr;
    const char* osVersion = nullptr;
    const char* platform = nullptr;
    std::uint32_t platformCode = 1;
    std::uint32_t processorCount = 0;
    bool vendorInternal = false;
    const char* storagePath = nullptr;
    const char* installIdentifier = nullptr;
    // The device identifier and font token do not exist here; the vendor one does.
    const char* vendorIdentifier = nullptr;
};

struct FLProcessInfo {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    const char* name = nullptr;
    const char* parentName = nullptr;
    bool debuggerAttached = false;
    bool preloadSet = false;  // LD_PRELOAD, this system's DYLD_INSERT_LIBRARIES
};

struct FLExecutableInfo {
    const char* path = nullptr;
    const char* uuid = nullptr;  // 32 lower-case hex digits
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    const char* bundleIdentifier = nullptr;
    const char* bundleVersion = nullptr;
    const char* shortVersion = nullptr;
    const char* architecture = nullptr;
};

struct FLBuildInfo {
    std::string config;
    std::string compiler;
    bool debug = false;
    bool arc = true;
    std::int32_t osMin = 0;
    std::int32_t osMax = 0;
};

// Called on the crashing thread once the record is closed: async-signal-safe only.
using FLCrashComplete = void (*)();

struct FLContextConfig {
    std::string apiKey;
    std::string sessionIdentifier;
    std::string recordPath;
    std::string markerPath;
    std::string storagePath;
    std::string installIdentifier;
    std::string vendorIdentifier;
    pf::DeviceFacts device;
    FLBuildInfo build;
    std::string bundleIdentifier;
    std::string bundleVersion;
    std::string shortVersion;
    FLCrashComplete crashComplete = nullptr;
};

// The crash-time buffers below (some 580 KB in a context) have no member initializers: they
// live in the context's fresh mapping or in static storage, both zero-filled, and a start
// that wrote zeros over them again would touch every page of them for nothing.

// A custom attribute, held inline so that crash time reads no freed memory. Both texts
// are kept percent-escaped; the session file takes the escapes off.
struct FLAttribute {
    static constexpr std::size_t kKeyCapacity = 256;
    static constexpr std::size_t kValueCapacity = 3 * 1024 + 1;
    char key[kKeyCapacity];
    char value[kValueCapacity];
};

// An attribute that is changed while crash time may read it, even from a thread stopped in
// the middle of a change: the change fills the copy not published, then publishes it, so
// crash time reads a whole pair. One writer at a time.
class FLAttributeSlot final {
public:
    const FLAttribute& get() const { return copies_[std::atomic_ref<int>(published_).load(std::memory_order_acquire)]; }
    void set(std::string_view key, std::string_view value);

private:
    FLAttribute copies_[2];
    // The copy published, read and written atomically. A std::atomic would be zeroed by its
    // constructor: one page touched per slot, in memory that starts zeroed.
    alignas(std::atomic_ref<int>::required_alignment) mutable int published_;
};

// The exception that is about to end the process, or one the host recorded: held inline,
// like the attributes, so that crash time reads no freed memory. The reason is kept
// percent-escaped.
struct FLRecordedFrame {
    static constexpr std::size_t kTextCapacity = 160;
    std::uint64_t address;
    char symbol[kTextCapacity];
    char file[kTextCapacity];
    std::uint32_t line;
};

struct FLRecordedException {
    static constexpr std::size_t kNameCapacity = 256;
    static constexpr std::size_t kReasonCapacity = 3 * 1024 + 1;
    static constexpr std::uint32_t kMaxFrames = 128;
    char name[kNameCapacity];
    char reason[kReasonCapacity];
    std::uint32_t frameCount;
    FLRecordedFrame frames[kMaxFrames];
};

// A frame as the host or the terminate handler gives it.
struct FLFrameInput {
    std::uint64_t address = 0;
    std::optional<std::string> symbol;
    std::optional<std::string> file;
    std::uint32_t line = 0;
};

// The recorded exception, replaced while crash time may read it: a change fills the copy not
// published, then publishes it, so crash time reads a whole exception (the earlier one while
// a change is under way). Changes take turns: the terminate handler records without the
// caller's lock, and two writers on one copy would mix their exceptions.
class FLRecordedExceptionSlot final {
public:
    // Null until set.
    const FLRecordedException* get() const {
        const int published = published_.load(std::memory_order_acquire);
        return published < 0 ? nullptr : &copies_[published];
    }
    // `reason` as it is to be kept (escaped); every text is cut to its capacity. Throws
    // nothing, so a terminate handler never meets the turn held by its own thread.
    void set(std::string_view name, std::string_view reason, const std::vector<FLFrameInput>& frames) noexcept;

private:
    FLRecordedException copies_[2];
    std::atomic<int> published_{-1};
    std::mutex turn_;
};

// The external process list: what the process table held when it was last taken. Two lists
// alternate: taking fills the one not published, then publishes it, so crash time reads a
// whole list without locks.
struct FLProcessEntry {
    static constexpr std::size_t kNameCapacity = 16;  // the kernel's command names fit
    std::int32_t pid;
    char name[kNameCapacity];
};

struct FLProcessList {
    static constexpr std::uint32_t kCapacity = 1024;
    std::uint32_t count;
    FLProcessEntry entries[kCapacity];
};

// A text that its owner replaces while crash time may read it: the owner fills the copy not
// published, then publishes it, so crash time reads a whole text without locks. One writer
// at a time (the caller serializes); cut to Capacity - 1 bytes.
template <std::size_t Capacity>
class FLSwappedText final {
public:
    void set(std::string_view text) {
        const int next = published_.load(std::memory_order_relaxed) == 0 ? 1 : 0;
        const std::size_t length = std::min(text.size(), Capacity - 1);
        std::memcpy(slots_[next], text.data(), length);
        slots_[next][length] = 0;
        published_.store(next, std::memory_order_release);
    }
    // Null until set.
    const char* get() const {
        const int published = published_.load(std::memory_order_acquire);
        return published < 0 ? nullptr : slots_[published];
    }

private:
    char slots_[2][Capacity];
    std::atomic<int> published_{-1};
};

enum class FLUserField { Identifier, Name, Email };

// What the device and the application last said about themselves, for the record's host line.
struct FLDeviceState {
    std::atomic<std::int32_t> deviceOrientation{1};
    std::atomic<std::int32_t> interfaceOrientation{1};
    FLSwappedText<32> batteryLevel;
    std::atomic<std::int32_t> chargingState{0};
    std::atomic<bool> proximityOn{false};
    std::atomic<bool> backgrounded{false};
};

struct FLBuildValues {
    const char* config = nullptr;
    const char* compiler = nullptr;
    bool debug = false;
    bool arc = true;
    std::int32_t osMin = 0;
    std::int32_t osMax = 0;
};

class FLContext final {
public:
    static constexpr const char* kGenerator = "Faultline iOS SDK/2.2.10";
    static constexpr std::uint32_t kAttributeLimit = 64;
    static constexpr std::size_t kAttributeValueLimit = 1024;

    // Builds the context in a guarded allocator of its own, runs every section's task,
    // protects the texts and marks the context ready; nothing when no memory at all.
    static FLContext* setUp(const FLContextConfig& config);
    // The fixed record alone: no section ready, the context not ready, nothing protected.
    static FLContext* create(const FLContextConfig& config);
    // Protects the texts and marks the context ready.
    void finish();
    // Marks a section written; set-up calls it after each task.
    void markReady(FLSection section) { sectionsReady_.fetch_or(section, std::memory_order_release); }
    bool sectionReady(FLSection section) const {
        return (sectionsReady_.load(std::memory_order_acquire) & section) != 0;
    }
    bool isReady() const { return (ready_.load(std::memory_order_acquire) & 1u) != 0; }

    // Fixed record.
    const char* apiKey() const { return apiKey_; }
    const char* sessionIdentifier() const { return sessionIdentifier_; }
    const char* recordPath() const { return recordPath_; }
    const char* markerPath() const { return markerPath_; }
    std::uint64_t startedAt() const { return startedAt_; }
    const FLHostInfo& host() const { return host_; }
    const FLProcessInfo& process() const { return process_; }
    const FLExecutableInfo& executable() const { return executable_; }
    const FLBuildValues& build() const { return build_; }
    // Null when none was given.
    FLCrashComplete crashComplete() const { return crashComplete_; }

    // Mutable record: custom attributes, written by one thread at a time, read at crash time.
    // Values are cut to their first 1024 bytes; past `limit` (at most 64; 0 stores nothing)
    // the slot at the rotation index is replaced.
    void setCustomAttribute(const std::string& value, const std::string& key,
                            std::uint32_t limit = kAttributeLimit);
    std::uint32_t attributeCount() const { return attributeCount_.load(std::memory_order_acquire); }
    const FLAttribute& attribute(std::uint32_t index) const { return attributes_[index].get(); }

    // Replaces the recorded exception; the record carries it only if the process crashes.
    // Owner thread (or the terminating one), not at crash time.
    void recordException(const std::string& name, const std::string& reason, const std::vector<FLFrameInput>& frames);
    // Null when nothing was recorded.
    const FLRecordedException* recordedException() const { return exception_.get(); }

    // The user fields and the development platform, kept percent-escaped and cut (to 3072 and
    // 255 bytes) after a whole character; null until set.
    // Owner thread (one writer at a time), not at crash time.
    void setUserField(FLUserField field, const std::string& value);
    const char* userField(FLUserField field) const { return user_[static_cast<int>(field)].get(); }
    void setDevelopmentPlatform(const std::string& name);
    void setDevelopmentPlatformVersion(const std::string& version);
    const char* developmentPlatform() const { return devPlatform_.get(); }
    const char* developmentPlatformVersion() const { return devPlatformVersion_.get(); }

    // Live values, set by their observers; one writer at a time for the battery level.
    FLDeviceState& deviceState() { return device_; }
    const FLDeviceState& deviceState() const { return device_; }

    // Takes the external process list from the process table (/proc), replacing the one held;
    // a table that cannot be read keeps it. Owner thread, not at crash time.
    void takeExternalProcessList();
    // Empty until a list is taken.
    const FLProcessList& externalProcesses() const { return processLists_[publishedProcesses_.load(std::memory_order_acquire)]; }

    FLContext(const FLContext&) = delete;
    FLContext& operator=(const FLContext&) = delete;

private:
    FLContext() = default;
    const char* copy(const std::string& text, int region);
    void setUpHost(const FLContextConfig& config);
    void setUpProcess();
    void setUpExecutable(const FLContextConfig& config);

    FLAllocator* allocator_ = nullptr;
    const char* apiKey_ = nullptr;
    const char* sessionIdentifier_ = nullptr;
    const char* recordPath_ = nullptr;
    const char* markerPath_ = nullptr;
    std::uint64_t startedAt_ = 0;
    FLHostInfo host_;
    FLProcessInfo process_;
    FLExecutableInfo executable_;
    FLBuildValues build_;
    FLCrashComplete crashComplete_ = nullptr;

    std::atomic<std::uint32_t> ready_{0};
    std::atomic<std::uint32_t> sectionsReady_{0};
    std::atomic<std::uint32_t> attributeCount_{0};
    std::uint32_t rotation_ = 0;
    FLAttributeSlot attributes_[kAttributeLimit];
    FLRecordedExceptionSlot exception_;
    FLProcessList processLists_[2];
    FLSwappedText<FLAttribute::kValueCapacity> user_[3];
    FLSwappedText<FLAttribute::kKeyCapacity> devPlatform_;
    FLSwappedText<FLAttribute::kKeyCapacity> devPlatformVersion_;
    FLDeviceState device_;
    std::atomic<std::uint32_t> publishedProcesses_{0};
};

} // namespace faultline
