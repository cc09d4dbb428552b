/*
 * Turns a decoded crash report into the lines of a text crash log. The report is only read, and
 * the text grows in one string from top to bottom: header, dates, signal, uncaught exception,
 * thread backtraces, registers and binary images. A code type is worked out once at the start, and
 * its name and address width are handed to the later sections so that their columns agree.
 * Backtrace lines of the exception and of the threads share one frame formatter, which looks the
 * address up among the report's images.
 */
#include "analytics/Source/TallyKLCrashReportTextFormatter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/values/Log.h"

namespace tally {

namespace {

constexpr const char* kMissing = "???";
constexpr std::uint64_t kCpuTypeX86 = 7;
constexpr std::uint64_t kCpuTypeX86_64 = 0x1000007;
constexpr std::uint64_t kCpuTypeARM = 12;
constexpr std::uint64_t kCpuTypeARM64 = 0x100000C;
constexpr std::uint64_t kCpuTypePowerPC = 18;
// Drops the 64-bit flag from a CPU type, so both widths of a family compare equal: 0x100000C &
// 0xFFFFFF is 0xC, which is kCpuTypeARM.
constexpr std::uint64_t kCpuTypeMask = 0xFFFFFF;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, the second writes into a string of that length. The
// first pass uses up its argument list, hence the copy. The size + 1 lets the closing NUL land on
// the string's own terminator. A negative length, which means a formatting error, gives an empty
// string.
std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string out(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::vsnprintf(out.data(), out.size() + 1, pattern, args);
    va_end(args);
    return out;
}

// Returns a reference, either into the caller's optional or to a static string, so the c_str()
// taken from it stays valid as long as the report does.
const std::string& orMissing(const std::optional<std::string>& text) {
    static const std::string missing = kMissing;
    return text ? *text : missing;
}

// A path without a slash comes back whole, and one that ends in a slash gives an empty string.
std::string lastPathComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The simulator is reported under the host's name. Unknown and values outside the enum keep their
// number, as in "Unknown (3)".
std::string operatingSystemName(TallyKLCrashOperatingSystem os) {
    switch (os) {
    case TallyKLCrashOperatingSystem::MacOSX:
    case TallyKLCrashOperatingSystem::iPhoneSimulator: return "Mac OS X";
    case TallyKLCrashOperatingSystem::iPhoneOS: return "iPhone OS";
    default: return format("Unknown (%d)", static_cast<int>(os));
    }
}

bool hasPlatformSymbolPrefix(TallyKLCrashOperatingSystem os) {
    return os == TallyKLCrashOperatingSystem::MacOSX || os == TallyKLCrashOperatingSystem::iPhoneOS ||
           os == TallyKLCrashOperatingSystem::iPhoneSimulator;
}

// lp64 chooses the printed width of addresses and register values: 16 hexadecimal digits when
// true, 8 when false.
struct CodeType {
    std::string name;
    bool lp64 = false;
};

// An empty result lets codeTypeOf go on to the next image instead of settling on an unrecognised
// CPU.
std::optional<CodeType> codeTypeOfCpu(std::uint64_t type) {
    switch (type) {
    case kCpuTypeX86: return CodeType{"X86", false};
    case kCpuTypeX86_64: return CodeType{"X86-64", true};
    case kCpuTypeARM: return CodeType{"ARM", false};
    case kCpuTypeARM64: return CodeType{"ARM-64", true};
    case kCpuTypePowerPC: return CodeType{"PPC", false};
    default: return std::nullopt;
    }
}

// The images tell the code type best; the system's architecture stands in when none does.
CodeType codeTypeOf(const TallyKLCrashReport& report) {
    // The first image in log order with a recognised Mach CPU type decides; later ones are not
    // compared with it.
    for (const auto& image : report.images()) {
        if (!image.codeType || image.codeType->typeEncoding != TallyKLCrashTypeEncoding::Mach) continue;
        if (auto codeType = codeTypeOfCpu(image.codeType->type)) return *codeType;
    }
    switch (const auto architecture = report.systemInfo().architecture) {
    case TallyKLCrashArchitecture::X86_32: return {"X86", false};
    case TallyKLCrashArchitecture::X86_64: return {"X86-64", true};
    case TallyKLCrashArchitecture::ARMv6:
    case TallyKLCrashArchitecture::ARMv7: return {"ARM", false};
    case TallyKLCrashArchitecture::PPC: return {"PPC", false};
    // PPC64 has no case of its own and lands here as "Unknown (4)", with the wide columns.
    default: return {format("Unknown (%d)", static_cast<int>(architecture)), true};
    }
}

std::string architectureName(const std::optional<TallyKLCrashReportProcessorInfo>& codeType) {
    if (!codeType || codeType->typeEncoding != TallyKLCrashTypeEncoding::Mach) return kMissing;
    switch (codeType->type) {
    case kCpuTypeX86: return "i386";
    case kCpuTypeX86_64: return "x86_64";
    case kCpuTypePowerPC: return "powerpc";
    case kCpuTypeARM:
        switch (codeType->subtype) {
        case 6: return "armv6";
        case 9: return "armv7";
        case 11: return "armv7s";
        default: return "arm-unknown";
        }
    case kCpuTypeARM64:
        switch (codeType->subtype) {
        case 0: return "arm64";
        case 13: return "armv8";
        default: return "arm64-unknown";
        }
    default: return kMissing;
    }
}

std::string dateText(const std::optional<pf::Date>& date) {
    if (!date) return kMissing;
    // The log's number, whatever it is: past time_t's range or the calendar's years it has no date.
    const double unixTime = date->unixTime();
    // Converting a double outside the integer's range is undefined, so the check comes before the
    // cast. Written as a negation, it also turns away NaN, which fails both comparisons. The upper
    // bound is exclusive because 2^63 is one more than the largest signed 64-bit value.
    if (!(unixTime >= -0x1p63 && unixTime < 0x1p63)) return kMissing;
    const auto seconds = static_cast<std::time_t>(unixTime);
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc)) return kMissing;
    char text[32];
    // The offset can be fixed text because gmtime_r fills the fields in UTC; 86400 gives
    // "1970-01-02 00:00:00 +0000".
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

const TallyKLCrashReportThreadInfo* firstCrashedThread(const TallyKLCrashReport& report) {
    for (const auto& thread : report.threads())
        if (thread.crashed) return &thread;
    return nullptr;
}

// Differs from firstCrashedThread only when several threads are marked crashed: the header names
// the first, the register section shows the last. Both return a pointer into the report, or
// nullptr when no thread is marked.
const TallyKLCrashReportThreadInfo* lastCrashedThread(const TallyKLCrashReport& report) {
    const TallyKLCrashReportThreadInfo* crashed = nullptr;
    for (const auto& thread : report.threads())
        if (thread.crashed) crashed = &thread;
    return crashed;
}

void appendRegisters(std::string& text, const TallyKLCrashReport& report, const TallyKLCrashReportThreadInfo& thread,
                     const CodeType& codeType) {
    text += format("Thread %" PRId64 " crashed with %s Thread State:\n", thread.threadNumber, codeType.name.c_str());
    const auto& machine = report.machineInfo();
    // This asks about the machine, not the code type printed above. The mask makes a 64-bit ARM
    // machine match too, and r12 is then shown as "ip".
    const bool armMachine = machine && machine->processorInfo.typeEncoding == TallyKLCrashTypeEncoding::Mach &&
                            (machine->processorInfo.type & kCpuTypeMask) == kCpuTypeARM;
    std::size_t onLine = 0;
    for (const auto& reg : thread.registers) {
        const std::string name = armMachine && reg.registerName == "r12" ? "ip" : reg.registerName;
        // The widths are minimums: a value above 32 bits is still printed in full in the narrow
        // layout.
        text += codeType.lp64 ? format("%6s: 0x%016" PRIx64 "  ", name.c_str(), reg.registerValue)
                              : format("%6s: 0x%08" PRIx64 "  ", name.c_str(), reg.registerValue);
        if (++onLine == 4) {
            text += "\n";
            onLine = 0;
        }
    }
    // Ends a partly filled line only. With 17 registers the last one stands alone and needs this
    // newline; with 16 the loop has already written it.
    if (onLine != 0) text += "\n";
    text += "\n";
}

void appendImages(std::string& text, const TallyKLCrashReport& report, bool lp64) {
    // Pointers are sorted, so the report keeps its own order. The stable sort leaves images with
    // equal base addresses in log order.
    std::vector<const TallyKLCrashReportBinaryImageInfo*> images;
    for (const auto& image : report.images()) images.push_back(&image);
    std::stable_sort(images.begin(), images.end(),
                     [](const auto* a, const auto* b) { return a->imageBaseAddress < b->imageBaseAddress; });
    // The conditional yields a temporary copy of the path, and binding it to this reference keeps
    // it alive until the function returns.
    const auto& processPath = report.processInfo() ? report.processInfo()->processPath : std::nullopt;
    text += "Binary Images:\n";
    for (const auto* image : images) {
        const std::uint64_t base = image->imageBaseAddress;
        // The printed end is inclusive: base 0x1000 with size 0x200 ends at 0x11ff. An empty image
        // would otherwise end one below its base.
        const std::uint64_t end = image->imageSize == 0 ? base : base + image->imageSize - 1;
        // Marks the image whose full path equals the process's path; without a process path no
        // image is marked.
        const char* mark = processPath && *processPath == image->imageName ? "+" : " ";
        const std::string uuid = image->hasImageUUID ? image->imageUUID : kMissing;
        // The width counts the "0x" that # adds, so 18 holds 16 digits and 10 holds 8. Shorter
        // numbers are padded with spaces, not zeros.
        text += format(lp64 ? "%#18" PRIx64 " - %#18" PRIx64 " %s%s %s  <%s> %s\n"
                            : "%#10" PRIx64 " - %#10" PRIx64 " %s%s %s  <%s> %s\n",
                       base, end, mark, lastPathComponent(image->imageName).c_str(),
                       architectureName(image->codeType).c_str(), uuid.c_str(), image->imageName.c_str());
    }
}

} // namespace

std::string TallyKLCrashReportTextFormatter::formatStackFrame(const TallyKLCrashReportStackFrameInfo& frame,
                                                              long frameIndex, const TallyKLCrashReport& report,
                                                              bool lp64) {
    const std::uint64_t pc = frame.instructionPointer;
    const auto* image = report.imageForAddress(pc);
    const std::string imageName = image ? lastPathComponent(image->imageName) : kMissing;
    std::string symbolText;
    if (const auto& symbol = frame.symbolInfo) {
        std::string name = symbol->symbolName;
        const auto os = report.systemInfo().operatingSystem;
        if (!hasPlatformSymbolPrefix(os))
            pf::logf(pf::LogLevel::Info, "Symbol prefix rules are unknown for this OS!");
        else if (name.size() > 1 && name.front() == '_')
            name.erase(0, 1);
        // The difference is made signed, so a pc below the symbol's start prints as a negative
        // offset.
        symbolText = format("%s + %lld", name.c_str(), static_cast<long long>(pc - symbol->startAddress));
    } else {
        // Without a symbol the offset is counted from the image base: base 0x1000 and pc 0x1234
        // give "0x1000 + 564". With no image either, the text is "0x0 + 0".
        const std::uint64_t base = image ? image->imageBaseAddress : 0;
        symbolText = format("0x%" PRIx64 " + %lld", base, image ? static_cast<long long>(pc - base) : 0LL);
    }
    // The * takes the digit count from the lp64 argument. The image name is padded to 35 columns
    // but never cut, so a longer one pushes the rest of the line right.
    return format("%-4ld%-35s 0x%0*" PRIx64 " %s\n", frameIndex, imageName.c_str(), lp64 ? 16 : 8, pc,
                  symbolText.c_str());
}

std::string TallyKLCrashReportTextFormatter::stringValueForCrashReport(const TallyKLCrashReport& report,
                                                                       TallyKLCrashReportTextFormat) {
    const CodeType codeType = codeTypeOf(report);
    const auto& system = report.systemInfo();
    const auto& application = report.applicationInfo();
    const auto& process = report.processInfo();
    const std::string osName = operatingSystemName(system.operatingSystem);
    std::string text;

    // The temporary string behind c_str() lives until the end of this whole statement, which is
    // long enough for format to copy it.
    text += format("Incident Identifier: %s\n", report.uuidRef() ? report.uuidRef()->string().c_str() : kMissing);
    text += "CrashReporter Key:   TODO\n";
    text += format("Hardware Model:      %s\n",
                   report.machineInfo() ? orMissing(report.machineInfo()->modelName).c_str() : kMissing);
    const std::string processID = process ? std::to_string(process->processID) : kMissing;
    const std::string parentID = process ? std::to_string(process->parentProcessID) : kMissing;
    text += format("Process:         %s [%s]\n", process ? orMissing(process->processName).c_str() : kMissing,
                   processID.c_str());
    text += format("Path:            %s\n", process ? orMissing(process->processPath).c_str() : kMissing);
    text += format("Identifier:      %s\n", application.applicationIdentifier.c_str());
    text += format("Version:         %s\n", application.applicationVersion.c_str());
    text += format("Code Type:       %s\n", codeType.name.c_str());
    text += format("Parent Process:  %s [%s]\n", process ? orMissing(process->parentProcessName).c_str() : kMissing,
                   parentID.c_str());
    text += "\n";

    text += format("Date/Time:       %s\n", dateText(system.timestamp).c_str());
    text += format("OS Version:      %s %s (%s)\n", osName.c_str(), system.operatingSystemVersion.c_str(),
                   orMissing(system.operatingSystemBuild).c_str());
    text += "Report Version:  104\n\n";

    const auto& signal = report.signalInfo();
    text += format("Exception Type:  %s\n", signal.name.c_str());
    text += format("Exception Codes: %s at 0x%" PRIx64 "\n", signal.code.c_str(), signal.address);
    if (const auto* crashed = firstCrashedThread(report))
        text += format("Crashed Thread:  %" PRId64 "\n", crashed->threadNumber);
    text += "\n";

    if (const auto& exception = report.exceptionInfo()) {
        text += "Application Specific Information:\n";
        text += format("*** Terminating app due to uncaught exception '%s', reason: '%s'\n",
                       exception->exceptionName.c_str(), exception->exceptionReason.c_str());
        text += "\n";
        // Present but empty frames still print the heading; only an absent list leaves it out.
        if (exception->stackFrames) {
            text += "Last Exception Backtrace:\n";
            long index = 0;
            for (const auto& frame : *exception->stackFrames)
                text += formatStackFrame(frame, index++, report, codeType.lp64);
            text += "\n";
        }
    }

    for (const auto& thread : report.threads()) {
        text += format(thread.crashed ? "Thread %" PRId64 " Crashed:\n" : "Thread %" PRId64 ":\n", thread.threadNumber);
        // Frame numbers start again at 0 for each thread.
        long index = 0;
        for (const auto& frame : thread.stackFrames) text += formatStackFrame(frame, index++, report, codeType.lp64);
        text += "\n";
    }

    // Without a crashed thread the register section is left out altogether, and the images follow
    // the backtraces directly.
    if (const auto* crashed = lastCrashedThread(report)) appendRegisters(text, report, *crashed, codeType);
    appendImages(text, report, codeType.lp64);
    return text;
}

pf::Data TallyKLCrashReportTextFormatter::formatReport(const TallyKLCrashReport& report) const {
    const std::string text = stringValueForCrashReport(report, textFormat_);
    // Copies the characters only; the data carries no terminating NUL.
    return {text.begin(), text.end()};
}

} // namespace tally
