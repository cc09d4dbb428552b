/*
 * Writes one crash record from inside the failing process: it opens the files the context names,
 * has the crash source capture the threads, then emits the sections in a fixed order. A
 * short-lived RecordWriter holds the output stream and borrows the context, the crash input and
 * the source, so all three must outlive it. The context supplies what was gathered before the
 * crash, the source supplies threads, registers and images, and memory, time and disk figures are
 * queried on the spot. The source has to be captured before the sections are written and released
 * only after them.
 */
#include "Faultline/FLCrashRecord.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "Faultline/FLCrashNames.h"
#include "Faultline/FLMachException.h"
#include "Faultline/FLRawLog.h"
#include "Faultline/FLRecordStream.h"
#include "platform/crashtime/ProcessCapture.h"

namespace faultline {
namespace {

// O_TRUNC drops an earlier file's content, so a short record cannot end in stale lines. O_CLOEXEC
// keeps the descriptor from a program started with exec.
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr mode_t kPrivateMode = 0600;

// The figures process_stats reports, read from /proc into stack buffers.
struct ProcessStats {
    // Bytes, from /proc/meminfo: these four describe the whole machine, not this process. The
    // wired figure is the Mlocked field.
    std::uint64_t active = 0, inactive = 0, wired = 0, freeMem = 0;
    // Bytes, from the page counts in /proc/self/statm.
    std::uint64_t virtualSize = 0, resident = 0;
    // Microseconds of CPU time used by this process.
    std::uint64_t userTime = 0, systemTime = 0;
};

// Reads a small /proc file whole into `buffer`; its length, or -1.
long readSmallFile(const char* path, char* buffer, std::size_t capacity) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Short reads are continued until end of file, an error, or capacity - 1 bytes. The capacity
    // must be at least 1, because the subtraction is unsigned.
    std::size_t used = 0;
    ssize_t got;
    while (used < capacity - 1 && (got = ::read(fd, buffer + used, capacity - 1 - used)) > 0) used += static_cast<std::size_t>(got);
    ::close(fd);
    // The byte held back above takes the terminator, which meminfoField and numberAfter need to
    // stop their scans.
    buffer[used] = 0;
    return static_cast<long>(used);
}

// Skips blanks, then reads decimal digits up to the first other character, so " 1234 kB" gives
// 1234. Text without a digit there gives 0.
std::uint64_t numberAfter(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    std::uint64_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<std::uint64_t>(*text++ - '0');
    return value;
}

// The kB figure of a /proc/meminfo field, in bytes.
bool meminfoField(const char* meminfo, const char* name, std::uint64_t& bytes) {
    const std::size_t length = std::strlen(name);
    for (const char* line = meminfo; *line != 0;) {
        // The colon makes this a match of the whole name: "Active" does not match "Active(anon):",
        // whose next character is a parenthesis. When the first length characters are equal,
        // line[length] is still inside the string, at worst its terminator.
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            // A line "MemFree: 2048 kB" gives 2048 * 1024 = 2097152 bytes.
            bytes = numberAfter(line + length + 1) * 1024;
            return true;
        }
        const char* end = std::strchr(line, '\n');
        // A last line without a newline ends the search here; text that ends in a newline ends it
        // in the loop condition.
        if (end == nullptr) break;
        line = end + 1;
    }
    return false;
}

// All or nothing for the caller: after a failure some fields may already be filled, but
// processStats() then writes none of them.
bool readProcessStats(ProcessStats& stats) {
    // Whatever stack the crash handler runs on must have room for these 8 KB.
    char buffer[8192];
    if (readSmallFile("/proc/meminfo", buffer, sizeof buffer) <= 0 || !meminfoField(buffer, "Active", stats.active) ||
        !meminfoField(buffer, "Inactive", stats.inactive) || !meminfoField(buffer, "Mlocked", stats.wired) ||
        !meminfoField(buffer, "MemFree", stats.freeMem)) {
        flRawLog("Unable to get process memory usage\n");
        return false;
    }
    struct rusage usage{};
    // The same buffer is reused, so the meminfo fields have to be extracted before this read
    // overwrites them.
    if (readSmallFile("/proc/self/statm", buffer, sizeof buffer) <= 0 || ::getrusage(RUSAGE_SELF, &usage) != 0) {
        flRawLog("Unable to get process stats\n");
        return false;
    }
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The file begins with the total and the resident size in pages, separated by a space. With
    // 4096-byte pages, "5000 1200" gives 20480000 and 4915200 bytes; numberAfter skips the space
    // itself.
    const char* statm = buffer;
    stats.virtualSize = numberAfter(statm) * page;
    while (*statm != 0 && *statm != ' ') ++statm;
    stats.resident = numberAfter(statm) * page;
    // 2 seconds and 500 microseconds become 2000500.
    const auto micros = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000 + static_cast<std::uint64_t>(t.tv_usec);
    };
    stats.userTime = micros(usage.ru_utime);
    stats.systemTime = micros(usage.ru_stime);
    return true;
}

// Used for a single record. A section method must finish its line even when it has no data,
// because the reader counts lines; missing data therefore leaves out members, never the section.
// The descriptor is opened and closed by FLCrashRecord::write().
class RecordWriter final {
public:
    RecordWriter(int fd, const FLContext& context, const FLCrashInput& input, const FLCrashSource& source)
        : s_(fd), context_(context), input_(input), source_(source) {}

    // The calls add up to kExpectedLines, 21 with the schema line. Adding or dropping a section
    // here means changing that constant too, or complete records would fail the line count check.
    void writeAll() {
        schema();
        flWriteMachExceptionLine(s_);
        signal();
        identity();
        build();
        processInfo();
        externalProcesses();
        host();
        executable();
        binaryImages();
        exception();
        threads();
        threadState();
        processStats();
        names("thread_names", &FLCrashSource::threadName);
        names("dispatch_queue_names", &FLCrashSource::queueLabel);
        // The runtime and log sections hold fixed values, but their lines are part of the expected
        // count and have to stay.
        open("runtime");
        s_.stringMember("objc_selector", "");
        close();
        storage();
        user();
        open("log");
        s_.numberMember("last_offset", 0);
        close();
        customAttributes();
    }

private:
    // Pairs with close() around a section whose value is an object. Sections whose value is an
    // array call sectionStart and endLine themselves.
    void open(const char* section) {
        s_.sectionStart(section);
        s_.openObject();
    }
    void close() {
        s_.closeObject();
        s_.endLine();
    }
    void schema() {
        open("schema");
        s_.numberMember("version", 1);
        s_.numberMember("expected_lines", FLCrashRecord::kExpectedLines);
        close();
    }

    void signal() {
        open("signal");
        // Without a signal its five members are left out, while the handler flag and errno below
        // are still written.
        if (const FLSignalInfo* info = input_.signal) {
            s_.numberMember("number", static_cast<std::uint64_t>(info->number));
            // A code can be negative, and the step through 32 bits keeps the sign from spreading
            // over 64: -6 is written as 4294967290, not 18446744073709551610.
            s_.numberMember("code", static_cast<std::uint64_t>(static_cast<std::uint32_t>(info->code)));
            s_.numberMember("address", info->address);
            s_.stringMember("name", flSignalName(info->number));
            s_.stringMember("code_name", flSignalCodeName(info->number, info->code));
        }
        s_.boolMember("preexisting_handlers", input_.preexistingHandlers ? 1 : 0);
        s_.numberMember("errno", static_cast<std::uint64_t>(input_.savedErrno));
        close();
    }

    void identity() {
        open("identity");
        s_.stringMember("generator", FLContext::kGenerator);
        s_.stringMember("api_key", context_.apiKey());
        s_.stringMember("identifier", context_.sessionIdentifier());
        s_.numberMember("started_at", context_.startedAt());
        // Taken while the record is being written, after the threads were captured.
        const std::time_t now = std::time(nullptr);
        if (now == static_cast<std::time_t>(-1)) flRawLog("[Context] Unable to determine current time");
        s_.numberMember("ended_at", static_cast<std::uint64_t>(now));
        // Both identifiers belong to the host section, so they can be read only once that is
        // ready. One that is null is omitted.
        if (context_.sectionReady(kSectionHost)) {
            const FLHostInfo& host = context_.host();
            if (host.vendorIdentifier != nullptr) s_.stringMember("vendor_id", host.vendorIdentifier);
            if (host.installIdentifier != nullptr) s_.stringMember("install_id", host.installIdentifier);
        }
        close();
    }

    void build() {
        const FLBuildValues& build = context_.build();
        open("build");
        s_.stringMember("config", build.config);
        s_.stringMember("compiler", build.compiler);
        s_.boolMember("debug", build.debug ? 1 : 0);
        s_.boolMember("arc", build.arc ? 1 : 0);
        s_.numberMember("os_max", static_cast<std::uint64_t>(static_cast<std::uint32_t>(build.osMax)));
        s_.numberMember("os_min", static_cast<std::uint64_t>(static_cast<std::uint32_t>(build.osMin)));
        close();
    }

    void processInfo() {
        open("process_info");
        // The ready flag is tested before the data is touched, since a crash may come while the
        // context is still being filled.
        if (context_.sectionReady(kSectionProcess)) {
            const FLProcessInfo& process = context_.process();
            s_.numberMember("pid", static_cast<std::uint64_t>(process.pid));
            s_.stringMember("name", process.name);
            s_.numberMember("parent_pid", static_cast<std::uint64_t>(process.parentPid));
            s_.stringMember("parent_name", process.parentName);
            s_.boolMember("debugger", process.debuggerAttached ? 1 : 0);
            s_.boolMember("dyld_insert", process.preloadSet ? 1 : 0);
        }
        close();
    }

    void externalProcesses() {
        const FLProcessList& list = context_.externalProcesses();
        s_.sectionStart("external_process_info");
        s_.openArray();
        // The count alone decides here, with no ready check: a count of zero gives an empty array.
        for (std::uint32_t i = 0; i < list.count; ++i) {
            s_.openObject();
            s_.numberMember("pid", static_cast<std::uint64_t>(list.entries[i].pid));
            s_.stringMember("name", list.entries[i].name);
            s_.closeObject();
        }
        s_.closeArray();
        s_.endLine();
    }

    void host() {
        open("host");
        if (context_.sectionReady(kSectionHost)) {
            const FLHostInfo& host = context_.host();
            // "model" carries hw.machine and "machine" hw.model, as records always have.
            s_.stringMember("model", host.machine);
            s_.stringMember("machine", host.model);
            s_.stringMember("locale", host.locale);
            s_.stringMember("os_build", host.osBuild);
            s_.stringMember("os_version", host.osVersion);
            s_.stringMember("platform", host.platform);
            s_.numberMember("platform_code", host.platformCode);
            s_.numberMember("cores", host.processorCount);
            s_.boolMember("vendor_internal", host.vendorInternal ? 1 : 0);
            // The values are loaded one by one, so together they are not a snapshot of a single
            // instant.
            const FLDeviceState& device = context_.deviceState();
            s_.numberMember("device_orientation", static_cast<std::uint32_t>(device.deviceOrientation.load()));
            s_.numberMember("ui_orientation", static_cast<std::uint32_t>(device.interfaceOrientation.load()));
            s_.stringMember("battery_level", device.batteryLevel.get());
            s_.numberMember("charging_state", static_cast<std::uint32_t>(device.chargingState.load()));
            s_.boolMember("proximity_on", device.proximityOn.load() ? 1 : 0);
            s_.boolMember("is_backgrounded", device.backgrounded.load() ? 1 : 0);
        }
        close();
    }

    // Shared by the executable and binary_images sections so that both describe an image with the
    // same members. Null gets a placeholder, while an empty uuid is written as it is.
    void imageMembers(const FLImageView& image) {
        s_.stringMember("path", image.path != nullptr ? image.path : "(string unreadable)");
        s_.stringMember("uuid", image.uuid != nullptr ? image.uuid : "(invalid)");
        s_.numberMember("address", image.address);
        s_.numberMember("size", image.size);
    }

    void executable() {
        open("executable");
        if (context_.sectionReady(kSectionExecutable)) {
            const FLExecutableInfo& executable = context_.executable();
            // A null uuid is turned into an empty string first, so this section never shows the
            // "(invalid)" placeholder.
            imageMembers({executable.path, executable.uuid != nullptr ? executable.uuid : "", executable.address,
                          executable.size});
            s_.boolMember("encrypted", 0);
            s_.stringMember("bundle_id", executable.bundleIdentifier);
            s_.stringMember("version", executable.bundleVersion);
            s_.stringMember("display_version", executable.shortVersion);
            s_.stringMember("architecture", executable.architecture);
            s_.stringMember("dev_platform", context_.developmentPlatform());
            s_.stringMember("dev_platform_version", context_.developmentPlatformVersion());
        }
        close();
    }

    // A field not set reads "(null)", as the host's nil does; no field set at all, an empty line.
    void user() {
        open("user");
        const char* id = context_.userField(FLUserField::Identifier);
        const char* name = context_.userField(FLUserField::Name);
        const char* email = context_.userField(FLUserField::Email);
        if (id != nullptr || name != nullptr || email != nullptr) {
            s_.stringMember("name", name != nullptr ? name : "(null)");
            s_.stringMember("id", id != nullptr ? id : "(null)");
            s_.stringMember("email", email != nullptr ? email : "(null)");
        }
        close();
    }

    void binaryImages() {
        s_.sectionStart("binary_images");
        s_.openArray();
        for (int i = 0; i < source_.imageCount(); ++i) {
            s_.openObject();
            // Each image is written out before the next one is fetched, because a source may reuse
            // the storage behind the view's uuid.
            imageMembers(source_.image(i));
            s_.closeObject();
        }
        s_.closeArray();
        s_.endLine();
    }

    void exception() {
        open("exception");
        // Without a recorded exception the section is an empty object; with one that has no
        // frames, the backtrace key is missing altogether.
        if (const FLRecordedException* recorded = context_.recordedException()) {
            s_.stringMember("name", recorded->name);
            s_.stringMember("reason", recorded->reason);
            if (recorded->frameCount > 0) {
                s_.key("backtrace");
                s_.openArray();
                for (std::uint32_t i = 0; i < recorded->frameCount; ++i) {
                    const FLRecordedFrame& frame = recorded->frames[i];
                    s_.openObject();
                    s_.numberMember("address", frame.address);
                    // An empty string marks an unknown file or symbol. A line number means nothing
                    // without its file, so the two are left out together.
                    if (frame.file[0] != 0) {
                        s_.stringMember("file", frame.file);
                        s_.numberMember("line", frame.line);
                    }
                    if (frame.symbol[0] != 0) s_.stringMember("symbol", frame.symbol);
                    s_.closeObject();
                }
                s_.closeArray();
            }
        }
        close();
    }

    void threads() {
        s_.sectionStart("threads");
        s_.openArray();
        for (int t = 0; t < source_.threadCount(); ++t) {
            // A thread without frames still gets its empty inner array. This keeps positions
            // aligned: entry 3 here is the thread of entry 3 in thread_names and
            // dispatch_queue_names, and crashed_thread is an index into the same order.
            s_.openArray();
            for (std::uint32_t f = 0; f < source_.frameCount(t); ++f) {
                s_.openObject();
                s_.numberMember("address", source_.frameAddress(t, f));
                s_.closeObject();
            }
            s_.closeArray();
        }
        s_.closeArray();
        // For a crashing thread that is not listed this is the thread count plus one: with 5
        // threads it reads 6, which matches no entry.
        s_.numberMember("crashed_thread", static_cast<std::uint64_t>(source_.crashedThread()));
        s_.numberMember("thread_count", static_cast<std::uint64_t>(source_.threadCount()));
        s_.endLine();
    }

    void threadState() {
        open("thread_state");
        // The count is 0 when the registers could not be had, which leaves the object empty and
        // keeps registerValue() from being called without a crashed thread.
        for (int r = 0; r < source_.registerCount(); ++r) s_.numberMember(source_.registerName(r), source_.registerValue(r));
        close();
    }

    void processStats() {
        ProcessStats stats;
        open("process_stats");
        if (readProcessStats(stats)) {
            s_.numberMember("active", stats.active);
            s_.numberMember("inactive", stats.inactive);
            s_.numberMember("wired", stats.wired);
            s_.numberMember("freeMem", stats.freeMem);
            s_.numberMember("virtual", stats.virtualSize);
            s_.numberMember("resident", stats.resident);
            s_.numberMember("user_time", stats.userTime);
            s_.numberMember("sys_time", stats.systemTime);
        }
        close();
    }

    // The member pointer selects which text is asked for, and the call still dispatches to the
    // actual source. One element is written per thread, even when it is empty, to keep the order
    // of the threads section.
    void names(const char* section, void (FLCrashSource::*name)(int, char*, std::size_t) const) {
        char buffer[256];
        s_.sectionStart(section);
        s_.openArray();
        for (int t = 0; t < source_.threadCount(); ++t) {
            // Cleared every round, so that a source that writes nothing gives an empty string
            // instead of the previous thread's text.
            buffer[0] = 0;
            (source_.*name)(t, buffer, sizeof buffer);
            s_.stringElement(buffer);
        }
        s_.closeArray();
        s_.endLine();
    }

    void storage() {
        open("storage");
        struct statvfs disk{};
        // The path is part of the host section. If that is not ready, the path is null or statvfs
        // fails, the object stays empty.
        const char* path = context_.sectionReady(kSectionHost) ? context_.host().storagePath : nullptr;
        if (path != nullptr && ::statvfs(path, &disk) == 0) {
            // f_bavail counts the blocks open to unprivileged processes, which can be fewer than
            // all free ones. Block counts are in units of f_frsize, so 1000 blocks of 4096 make
            // 4096000 bytes; widening first keeps the product in 64 bits.
            s_.numberMember("free", static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize);
            s_.numberMember("total", static_cast<std::uint64_t>(disk.f_blocks) * disk.f_frsize);
        }
        close();
    }

    void customAttributes() {
        open("custom_attributes");
        for (std::uint32_t i = 0; i < context_.attributeCount(); ++i) {
            s_.stringMember(context_.attribute(i).key, context_.attribute(i).value);
        }
        close();
    }

    FLRecordStream s_;
    const FLContext& context_;
    const FLCrashInput& input_;
    const FLCrashSource& source_;
};

} // namespace

// Both files are opened before the capture, so the false return leaves no captured threads behind
// and does not call the crash-complete callback.
bool FLCrashRecord::write(const FLContext& context, const FLCrashInput& input, FLCrashSource& source) {
    // With the descriptor table full, the opens below would fail and the crash be lost.
    pf::ProcessCapture::freeSpareDescriptor();
    // The marker stays empty, and failing to create it does not stop the record. It is closed at
    // once so that its descriptor is available again for the record, which matters when the freed
    // spare was the only one.
    const int marker = ::open(context.markerPath(), kCreateFlags, kPrivateMode);
    if (marker >= 0) ::close(marker);
    const int fd = ::open(context.recordPath(), kCreateFlags, kPrivateMode);
    if (fd < 0) {
        pf::ProcessCapture::rearmSpareDescriptor();
        return false;
    }
    // Has to come before the writer runs: threads, registers and images are all read from what
    // this gathers.
    source.capture(input.machineContext);
    // The writer is a temporary, destroyed at the end of this statement, so its stream is gone
    // before the descriptor is closed.
    RecordWriter(fd, context, input, source).writeAll();
    ::close(fd);
    // A later handler may recover from this crash: the process then meets its next crash
    // with a spare again.
    pf::ProcessCapture::rearmSpareDescriptor();
    // Ends the reading but does not let the other threads run; that takes resumeThreads(), which
    // is left to the caller.
    source.release();
    // Runs last, when the record is written and closed. The other threads may still be stopped, so
    // the callback must not wait for them.
    if (const auto complete = context.crashComplete()) complete();
    return true;
}

} // namespace faultline
