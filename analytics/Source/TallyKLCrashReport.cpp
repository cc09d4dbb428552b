/*
 * Decodes a serialized crash log into a TallyKLCrashReport. initWithData checks the fixed header,
 * unpacks the protobuf body that follows it, and hands the result to the decoder, which copies it
 * section by section into records. A missing required piece is thrown as a Refusal and caught in
 * initWithData, which turns it into an error and a null result, so callers never receive a
 * half-filled report. The unpacked message lives only for the length of that call. Afterwards
 * imageForAddress looks addresses up in the decoded images.
 */
#include "analytics/Source/TallyKLCrashReport.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "analytics/Source/CrashReport.pb-c.h"

namespace tally {

namespace {

constexpr std::string_view kMagic = "klcrash";
constexpr std::uint8_t kFormatVersion = 1;
// Seven bytes of magic and one version byte; the message starts right after them.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kMaxMachExceptionCodes = 255;
constexpr std::int64_t kDecodeErrorCode = 2;

struct Unpacked {
    // The message must go back to the allocator that built it. Null selects the default one here,
    // matching the null passed to unpack.
    void operator()(Klcrash__CrashReport* report) const { klcrash__crash_report__free_unpacked(report, nullptr); }
};

// The first failed check; its text becomes the error's description.
struct Refusal {
    std::string message;
};

std::optional<std::string> optionalString(const char* text) {
    // Null means the log had no such field. An empty string is kept as a present but empty value.
    return text ? std::optional<std::string>(text) : std::nullopt;
}

pf::Date dateSince1970(std::uint64_t seconds) { return pf::Date::fromUnixTime(static_cast<double>(seconds)); }

// The number a log gave an enum field, which the unpacker keeps whatever it is: read through
// the C enum's own type, a number that type cannot hold (a negative one) is undefined.
template <class To, class CEnum>
To enumNumber(const CEnum& field) {
    // The copy below takes exactly four bytes, so a C enum of another width has to fail at compile
    // time.
    static_assert(sizeof(CEnum) == sizeof(std::int32_t));
    std::int32_t number;
    std::memcpy(&number, &field, sizeof number);
    return static_cast<To>(number);
}

} // namespace

// Turns the unpacked message into records, stopping at the first missing piece.
class TallyKLCrashReportDecoder final {
public:
    // The order of sections decides which error is reported when several are missing. System,
    // application, signal, thread and image sections are required; machine, process and exception
    // sections are skipped when absent, but once present they must pass their own checks.
    static void extract(const Klcrash__CrashReport& from, TallyKLCrashReport& to) {
        to.systemInfo_ = systemInfo(from.system_info);
        if (from.machine_info) to.machineInfo_ = machineInfo(from.machine_info);
        to.applicationInfo_ = applicationInfo(from.application_info);
        if (from.process_info) to.processInfo_ = processInfo(from.process_info);
        to.signalInfo_ = signalInfo(from.signal);
        // Mach exception details are nested in the signal section and are optional, so a log with
        // only a signal decodes without them.
        if (from.signal && from.signal->mach_exception)
            to.machExceptionInfo_ = machExceptionInfo(from.signal->mach_exception);
        to.threads_ = threads(from);
        to.images_ = images(from);
        if (from.exception) to.exceptionInfo_ = exceptionInfo(from.exception);
    }

private:
    static TallyKLCrashReportSystemInfo systemInfo(const Klcrash__CrashReport__SystemInfo* info) {
        if (!info) throw Refusal{"Crash report is missing System Information section"};
        if (!info->os_version) throw Refusal{"Crash report is missing System Information OS version field"};
        TallyKLCrashReportSystemInfo out;
        out.operatingSystem = enumNumber<TallyKLCrashOperatingSystem>(info->operating_system);
        out.operatingSystemVersion = info->os_version;
        out.operatingSystemBuild = optionalString(info->os_build);
        out.architecture = enumNumber<TallyKLCrashArchitecture>(info->architecture);
        // A timestamp of 0 counts as not recorded and leaves the field at its default, instead of
        // giving a date in 1970.
        if (info->timestamp != 0) out.timestamp = pf::Date::fromUnixTime(static_cast<double>(info->timestamp));
        return out;
    }

    static TallyKLCrashReportProcessorInfo processorInfo(const Klcrash__CrashReport__Processor* processor) {
        // Callers differ in how they treat a missing processor. machineInfo passes the pointer on
        // unchecked, so its absence refuses the whole report, while images tests it first and
        // carries on without a code type.
        if (!processor) throw Refusal{"Crash report is missing processor info section"};
        return {enumNumber<TallyKLCrashTypeEncoding>(processor->encoding), processor->type, processor->subtype};
    }

    static TallyKLCrashReportMachineInfo machineInfo(const Klcrash__CrashReport__MachineInfo* info) {
        return {optionalString(info->model), processorInfo(info->processor), info->processor_count,
                info->logical_processor_count};
    }

    // Both identifier and version are required, but only null is refused; empty strings pass.
    static TallyKLCrashReportApplicationInfo applicationInfo(const Klcrash__CrashReport__ApplicationInfo* info) {
        if (!info) throw Refusal{"Crash report is missing Application Information section"};
        if (!info->identifier) throw Refusal{"Crash report is missing Application Information app identifier field"};
        if (!info->version) throw Refusal{"Crash report is missing Application Information app version field"};
        return {info->identifier, info->version};
    }

    // No field is required here: missing names and paths become nullopt, and the ids are copied as
    // they are.
    static TallyKLCrashReportProcessInfo processInfo(const Klcrash__CrashReport__ProcessInfo* info) {
        TallyKLCrashReportProcessInfo out;
        out.processName = optionalString(info->process_name);
        out.processID = info->process_id;
        out.processPath = optionalString(info->process_path);
        // Presence is told by the has_ flag, so a start time of 0 that was really written is kept,
        // unlike the system timestamp.
        if (info->has_start_time) out.processStartTime = dateSince1970(info->start_time);
        out.parentProcessName = optionalString(info->parent_process_name);
        out.parentProcessID = info->parent_process_id;
        out.native = info->native;
        return out;
    }

    static TallyKLCrashReportSignalInfo signalInfo(const Klcrash__CrashReport__Signal* signal) {
        if (!signal) throw Refusal{"Crash report is missing Signal Information section"};
        if (!signal->name) throw Refusal{"Crash report is missing signal name field"};
        if (!signal->code) throw Refusal{"Crash report is missing signal code field"};
        return {signal->name, signal->code, signal->address};
    }

    static TallyKLCrashReportMachExceptionInfo machExceptionInfo(
        const Klcrash__CrashReport__Signal__MachException* exception) {
        // 255 codes are accepted and 256 refused, before any of them is copied.
        if (exception->n_codes > kMaxMachExceptionCodes)
            throw Refusal{"Crash report includes too many Mach Exception codes"};
        return {exception->type, {exception->codes, exception->codes + exception->n_codes}};
    }

    static TallyKLCrashReportStackFrameInfo stackFrame(const Klcrash__CrashReport__Thread__StackFrame* frame) {
        if (!frame) throw Refusal{"Crash report is missing stack frame information"};
        // A frame without a symbol is normal and keeps only its pc. A symbol that is present but
        // has no name refuses the report.
        TallyKLCrashReportStackFrameInfo out{frame->pc, std::nullopt};
        if (const auto* symbol = frame->symbol) {
            if (!symbol->name) throw Refusal{"Crash report is missing symbol information"};
            // An absent end address is stored as 0, so readers must take 0 as unknown and not as a
            // real end.
            out.symbolInfo = TallyKLCrashReportSymbolInfo{symbol->name, symbol->start_address,
                                                          symbol->has_end_address ? symbol->end_address : 0};
        }
        return out;
    }

    // Shared by threads and exceptions. Order is kept, and one bad frame refuses the report
    // instead of being dropped, so indices match those in the log.
    static std::vector<TallyKLCrashReportStackFrameInfo> stackFrames(
        Klcrash__CrashReport__Thread__StackFrame* const* frames, std::size_t count) {
        std::vector<TallyKLCrashReportStackFrameInfo> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) out.push_back(stackFrame(frames[i]));
        return out;
    }

    static std::vector<TallyKLCrashReportThreadInfo> threads(const Klcrash__CrashReport& report) {
        // At least one thread is needed, yet a thread with no frames or no registers is accepted.
        // Nothing here demands that one of them is marked as crashed.
        if (report.n_threads == 0) throw Refusal{"Crash report is missing thread state information"};
        std::vector<TallyKLCrashReportThreadInfo> out;
        for (std::size_t i = 0; i < report.n_threads; ++i) {
            const auto& thread = *report.threads[i];
            TallyKLCrashReportThreadInfo info;
            info.threadNumber = thread.thread_number;
            info.stackFrames = stackFrames(thread.frames, thread.n_frames);
            info.crashed = thread.crashed;
            for (std::size_t r = 0; r < thread.n_registers; ++r) {
                const auto& value = *thread.registers[r];
                // A register value is of no use without its name, so this ends the decoding as a
                // missing section does.
                if (!value.name) throw Refusal{"Missing register name in register value"};
                info.registers.push_back({value.name, value.value});
            }
            out.push_back(std::move(info));
        }
        return out;
    }

    static std::vector<TallyKLCrashReportBinaryImageInfo> images(const Klcrash__CrashReport& report) {
        // As with threads, an empty list is refused, so a decoded report has at least one image to
        // search.
        if (report.n_binary_images == 0) throw Refusal{"Crash report is missing binary image information"};
        std::vector<TallyKLCrashReportBinaryImageInfo> out;
        for (std::size_t i = 0; i < report.n_binary_images; ++i) {
            const auto& image = *report.binary_images[i];
            if (!image.name) throw Refusal{"Missing image name in image record"};
            TallyKLCrashReportBinaryImageInfo info;
            if (image.code_type) info.codeType = processorInfo(image.code_type);
            info.imageBaseAddress = image.base_address;
            info.imageSize = image.size;
            info.imageName = image.name;
            // An image UUID may have any length, since it is only turned into text; the report's
            // own UUID must be exactly 16 bytes.
            if (image.has_uuid) info.setImageUUIDBytes(image.uuid.data, image.uuid.len);
            out.push_back(std::move(info));
        }
        return out;
    }

    static TallyKLCrashReportExceptionInfo exceptionInfo(const Klcrash__CrashReport__Exception* exception) {
        if (!exception->name) throw Refusal{"Crash report is missing exception name field"};
        if (!exception->reason) throw Refusal{"Crash report is missing exception reason field"};
        TallyKLCrashReportExceptionInfo out{exception->name, exception->reason, std::nullopt};
        // Without frames the field stays nullopt, so a reader can tell that no trace was recorded
        // without testing for an empty list.
        if (exception->n_frames > 0) out.stackFrames = stackFrames(exception->frames, exception->n_frames);
        return out;
    }
};

// Writes two lowercase digits per byte, high half first: 0xA3 becomes "a3", and 16 bytes become 32
// characters without dashes. Any earlier value is replaced. A length of 0 leaves an empty string
// but still sets hasImageUUID.
void TallyKLCrashReportBinaryImageInfo::setImageUUIDBytes(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    imageUUID.clear();
    imageUUID.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        imageUUID.push_back(kDigits[bytes[i] >> 4]);
        imageUUID.push_back(kDigits[bytes[i] & 0xF]);
    }
    hasImageUUID = true;
}

std::shared_ptr<const TallyKLCrashReport> TallyKLCrashReport::initWithData(const pf::Data& data, pf::Error* error) {
    // Each failure below leaves through this helper, which fills error only if the caller passed
    // one and always returns null.
    auto refuse = [&](std::string message) -> std::shared_ptr<const TallyKLCrashReport> {
        if (error)
            *error = pf::Error(kKLCrashReporterErrorDomain, kDecodeErrorCode,
                               {{pf::Error::kLocalizedDescriptionKey, std::move(message)}});
        return nullptr;
    };
    // A log of exactly 8 bytes is refused too, since it has a header and no message. This must
    // come first, because the checks below read the header bytes without testing the size again.
    if (data.size() <= kHeaderSize) return refuse("Could not decode truncated crash log");
    if (std::memcmp(data.data(), kMagic.data(), kMagic.size()) != 0)
        return refuse("Could not decode invalid crash log header");
    // The version is the byte at index 7, just after the magic. Only version 1 is accepted, and
    // the number found goes into the error text.
    if (data[kMagic.size()] != kFormatVersion)
        return refuse("Could not decode unsupported crash report version: " + std::to_string(data[kMagic.size()]));

    // The unpacker gets only the bytes after the header: for a 100-byte log, 92 bytes starting at
    // index 8. The smart pointer frees the message on every way out, including a thrown Refusal.
    std::unique_ptr<Klcrash__CrashReport, Unpacked> unpacked(
        klcrash__crash_report__unpack(nullptr, data.size() - kHeaderSize, data.data() + kHeaderSize));
    if (!unpacked) return refuse("An unknown error occured decoding the crash report");

    std::shared_ptr<TallyKLCrashReport> report(new TallyKLCrashReport());
    // The report's UUID is optional, and without one uuid_ keeps its default. If present, its
    // length is checked before the copy into the fixed 16-byte array.
    if (const auto* info = unpacked->report_info; info && info->has_uuid) {
        pf::Uuid::Bytes bytes;
        if (info->uuid.len != bytes.size()) return refuse("Report UUID value is not a standard 16 bytes");
        std::memcpy(bytes.data(), info->uuid.data, bytes.size());
        report->uuid_ = pf::Uuid(bytes);
    }
    // Only a Refusal is turned into an error; other exceptions, such as a failed allocation, pass
    // through to the caller.
    try {
        TallyKLCrashReportDecoder::extract(*unpacked, *report);
    } catch (const Refusal& refusal) {
        return refuse(refusal.message);
    }
    return report;
}

// Searches in the log's order and returns the first match, or null if no image covers the address.
// The pointer refers to an element of images_, so it is valid only while the report lives.
const TallyKLCrashReportBinaryImageInfo* TallyKLCrashReport::imageForAddress(std::uint64_t address) const {
    for (const auto& image : images_) {
        // The subtraction follows the lower-bound test, so it cannot wrap. For a base of 0x4000
        // and a size of 0x1000, 0x4FFF matches and 0x5000 does not; an image of size 0 matches
        // nothing.
        if (address >= image.imageBaseAddress && address - image.imageBaseAddress < image.imageSize) return &image;
    }
    return nullptr;
}

} // namespace tally
