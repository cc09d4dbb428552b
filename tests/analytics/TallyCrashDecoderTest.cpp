/*
 * Decodes crash logs built in memory and checks both the values read from good logs and the errors
 * given for broken ones. Report sections are written as protobuf text, turned into bytes by
 * encoded(), wrapped by crashLog() and handed to TallyKLCrashReport::initWithData, whose result or
 * pf::Error the tests inspect. The short section strings are joined in different combinations, so
 * leaving one out or adding one gives each case its input. Enum numbers that text cannot express
 * are assembled byte by byte instead, and that report also goes through the text formatter.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "analytics/Source/TallyKLCrashReport.h"
#include "analytics/Source/TallyKLCrashReportTextFormatter.h"
#include "tests/analytics/TallyCrashLogFixture.h"

namespace tally::test {
namespace {

// Every section, as a log from an x86_64 Linux process would carry them.
const std::string kFullReport = R"(
system_info { operating_system: OS_UNKNOWN os_version: "6.1.0" architecture: X86_64 timestamp: 1765646330 os_build: "Debian 12" }
application_info { identifier: "com.trevlin.app" version: "2.4" }
threads {
  thread_number: 0 crashed: true
  frames { pc: 0x401010 symbol { name: "crashHere" start_address: 0x401000 end_address: 0x401080 } }
  frames { pc: 0x7f0000001234 }
  registers { name: "rip" value: 0x401010 }
  registers { name: "rsp" value: 0x7ffc0000 }
}
threads { thread_number: 1 crashed: false frames { pc: 0x401100 } }
binary_images { base_address: 0x400000 size: 0x10000 name: "/usr/bin/trevlin" uuid: "\x01\x23\x45\x67\x89\xab\xcd\xef\x00\x11\x22\x33\x44\x55\x66\x77" }
binary_images { base_address: 0x7f0000000000 size: 0x200000 name: "/lib/libc.so.6" code_type { encoding: TYPE_ENCODING_MACH type: 16777223 subtype: 3 } }
exception { name: "std::runtime_error" reason: "boom" frames { pc: 0x401020 } }
signal { name: "SIGSEGV" code: "SEGV_MAPERR" address: 0x10 mach_exception { type: 1 codes: 1 codes: 16 } }
process_info { process_name: "trevlin" process_id: 4242 process_path: "/usr/bin/trevlin" parent_process_id: 1 native: true start_time: 1765646000 }
machine_info { model: "x86_64" processor { encoding: TYPE_ENCODING_UNKNOWN type: 0 subtype: 0 } processor_count: 8 logical_processor_count: 16 }
report_info { user_requested: false uuid: "\xE6\x21\xE1\xF8\xC3\x6C\x49\x5A\x93\xFC\x0C\x24\x7A\x3E\x6E\x5F" }
)";

// The sections a reader cannot do without.
const std::string kSystem = R"(system_info { os_version: "6.1.0" architecture: X86_64 timestamp: 0 })";
// Sections are joined with no separator, which works because each string is a whole section closed
// by its own brace.
const std::string kApplication = R"(application_info { identifier: "com.trevlin.app" version: "2.4" })";
const std::string kThread = R"(threads { thread_number: 0 crashed: true frames { pc: 1 } })";
const std::string kImage = R"(binary_images { base_address: 0 size: 16 name: "/bin/x" })";
// There is no mach_exception here, so a report built from this section must have no Mach exception
// info either.
const std::string kSignal = R"(signal { name: "SIGABRT" code: "#0" address: 0 })";

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. After a refusal the caller goes on with empty data, and the message
// shows the text that was refused.
pf::Data encoded(const std::string& text) {
    auto message = encodeCrashReport(text);
    EXPECT_TRUE(message) << "protoc refused:\n" << text;
    return message.value_or(pf::Data{});
}

TEST(TallyCrashDecoder, DecodesEverySectionOfAFullReport) {
    pf::Error error;
    const auto report = TallyKLCrashReport::initWithData(crashLog(encoded(kFullReport)), &error);
    ASSERT_TRUE(report) << error.localizedDescription();

    const auto& system = report->systemInfo();
    EXPECT_EQ(system.operatingSystem, TallyKLCrashOperatingSystem::Unknown);
    EXPECT_EQ(system.operatingSystemVersion, "6.1.0");
    EXPECT_EQ(system.operatingSystemBuild, "Debian 12");
    EXPECT_EQ(system.architecture, TallyKLCrashArchitecture::X86_64);
    ASSERT_TRUE(system.timestamp);
    EXPECT_EQ(system.timestamp->unixTime(), 1765646330.0);

    EXPECT_EQ(report->applicationInfo().applicationIdentifier, "com.trevlin.app");
    EXPECT_EQ(report->applicationInfo().applicationVersion, "2.4");

    ASSERT_TRUE(report->hasProcessInfo());
    const auto& process = *report->processInfo();
    EXPECT_EQ(process.processName, "trevlin");
    EXPECT_EQ(process.processID, 4242u);
    EXPECT_EQ(process.processPath, "/usr/bin/trevlin");
    // The text gives a parent process ID but no parent name, so the name must stay unset rather
    // than become an empty string.
    EXPECT_EQ(process.parentProcessName, std::nullopt);
    EXPECT_EQ(process.parentProcessID, 1u);
    EXPECT_TRUE(process.native);
    ASSERT_TRUE(process.processStartTime);
    EXPECT_EQ(process.processStartTime->unixTime(), 1765646000.0);

    ASSERT_TRUE(report->hasMachineInfo());
    EXPECT_EQ(report->machineInfo()->modelName, "x86_64");
    EXPECT_EQ(report->machineInfo()->processorCount, 8u);
    EXPECT_EQ(report->machineInfo()->logicalProcessorCount, 16u);

    EXPECT_EQ(report->signalInfo().name, "SIGSEGV");
    EXPECT_EQ(report->signalInfo().code, "SEGV_MAPERR");
    EXPECT_EQ(report->signalInfo().address, 0x10u);
    // The Mach exception is nested inside the signal section of the log, yet the report offers it
    // through an accessor of its own.
    ASSERT_TRUE(report->machExceptionInfo());
    EXPECT_EQ(report->machExceptionInfo()->type, 1u);
    EXPECT_EQ(report->machExceptionInfo()->codes, (std::vector<std::uint64_t>{1, 16}));

    // The sizes are asserted before indexing, so a short list ends the test instead of reading
    // past the end. Threads, frames and registers are expected in the order the log lists them.
    ASSERT_EQ(report->threads().size(), 2u);
    const auto& crashed = report->threads()[0];
    EXPECT_TRUE(crashed.crashed);
    ASSERT_EQ(crashed.stackFrames.size(), 2u);
    ASSERT_TRUE(crashed.stackFrames[0].symbolInfo);
    EXPECT_EQ(crashed.stackFrames[0].symbolInfo->symbolName, "crashHere");
    EXPECT_EQ(crashed.stackFrames[0].symbolInfo->startAddress, 0x401000u);
    EXPECT_EQ(crashed.stackFrames[0].symbolInfo->endAddress, 0x401080u);
    // The second frame carries only a pc, and a frame without a symbol must still be kept.
    EXPECT_FALSE(crashed.stackFrames[1].symbolInfo);
    ASSERT_EQ(crashed.registers.size(), 2u);
    EXPECT_EQ(crashed.registers[1].registerName, "rsp");
    EXPECT_EQ(crashed.registers[1].registerValue, 0x7ffc0000u);
    EXPECT_EQ(report->threads()[1].threadNumber, 1);
    EXPECT_FALSE(report->threads()[1].crashed);

    ASSERT_EQ(report->images().size(), 2u);
    EXPECT_TRUE(report->images()[0].hasImageUUID);
    // An image UUID comes out as 32 lower-case hex digits without hyphens, unlike the report UUID
    // checked at the end of this test, which is upper-case and hyphenated.
    EXPECT_EQ(report->images()[0].imageUUID, "0123456789abcdef0011223344556677");
    // Each of the two images lacks what the other has: the first has a UUID and no code type, the
    // second a code type and no UUID. A value carried over from one image to the next would show
    // up here.
    EXPECT_FALSE(report->images()[0].codeType);
    EXPECT_FALSE(report->images()[1].hasImageUUID);
    ASSERT_TRUE(report->images()[1].codeType);
    EXPECT_EQ(report->images()[1].codeType->typeEncoding, TallyKLCrashTypeEncoding::Mach);
    // 0x1000007 is the 16777223 of the text, written in hex.
    EXPECT_EQ(report->images()[1].codeType->type, 0x1000007u);

    ASSERT_TRUE(report->hasExceptionInfo());
    EXPECT_EQ(report->exceptionInfo()->exceptionName, "std::runtime_error");
    EXPECT_EQ(report->exceptionInfo()->exceptionReason, "boom");
    ASSERT_TRUE(report->exceptionInfo()->stackFrames);
    // The exception has its own frames, apart from those of the threads: 0x401020 here, against
    // 0x401010 for the top frame of the crashed thread.
    EXPECT_EQ(report->exceptionInfo()->stackFrames->at(0).instructionPointer, 0x401020u);

    ASSERT_TRUE(report->uuidRef());
    EXPECT_EQ(report->uuidRef()->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(TallyCrashDecoder, OptionalSectionsMayBeAbsent) {
    const auto report = TallyKLCrashReport::initWithData(
        crashLog(encoded(kSystem + kApplication + kThread + kImage + kSignal)), nullptr);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->hasMachineInfo());
    EXPECT_FALSE(report->hasProcessInfo());
    EXPECT_FALSE(report->hasExceptionInfo());
    EXPECT_FALSE(report->machExceptionInfo());
    EXPECT_FALSE(report->uuidRef());
    // A zero timestamp is no date at all.
    EXPECT_FALSE(report->systemInfo().timestamp);
}

TEST(TallyCrashDecoder, ImageForAddressTakesTheHalfOpenRange) {
    const auto report = TallyKLCrashReport::initWithData(crashLog(encoded(kFullReport)), nullptr);
    ASSERT_TRUE(report);
    // The first image starts at 0x400000 with size 0x10000, so 0x40ffff is its last address and
    // 0x410000 is already outside. The second ends before 0x7f0000200000, which makes
    // 0x7f00001fffff its last address. A nullptr marks an address that belongs to no image.
    const struct {
        std::uint64_t address;
        const char* image;
    } cases[] = {
        {0x400000, "/usr/bin/trevlin"}, {0x40ffff, "/usr/bin/trevlin"}, {0x410000, nullptr},
        {0x3fffff, nullptr},           {0x7f00001fffff, "/lib/libc.so.6"},
    };
    for (const auto& c : cases) {
        const auto* image = report->imageForAddress(c.address);
        // A missing image and an expected nullptr both become an empty string, so a miss compares
        // equal without a null pointer being read.
        EXPECT_EQ(image ? image->imageName : "", c.image ? c.image : "") << std::hex << c.address;
    }
}

// For count 3 this gives " codes: 0 codes: 1 codes: 2". The leading space keeps the first entry
// apart from the "type: 1" it is appended to.
std::string codes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " codes: " + std::to_string(i);
    return text;
}

TEST(TallyCrashDecoder, RefusesBrokenLogsWithTheReason) {
    const pf::Data valid = encoded(kSystem + kApplication + kThread + kImage + kSignal);
    // Copies exactly eight bytes, seven letters and a version byte of 1, and leaves out the
    // literal's closing NUL. A valid message follows, so only the header can be the cause of the
    // refusal.
    auto withHeader = [&](const char* header) {
        pf::Data log(header, header + 8);
        log.insert(log.end(), valid.begin(), valid.end());
        return log;
    };
    const auto signalWith = [](const std::string& machException) {
        return R"(signal { name: "SIGBUS" code: "BUS_ADRERR" address: 0 mach_exception { type: 1)" + machException +
               " } }";
    };
    // Cutting three bytes leaves the last section shorter than its declared length, and three 0xff
    // bytes are a varint that never ends. A missing signal section gives the same general message
    // as those two, while missing threads or images have messages of their own. The UUID cases sit
    // one byte either side of 16.
    const struct {
        const char* name;
        pf::Data log;
        std::string message;
    } cases[] = {
        {"empty", {}, "Could not decode truncated crash log"},
        {"header alone", crashLog({}), "Could not decode truncated crash log"},
        {"bad magic", withHeader("klcrasH\x01"), "Could not decode invalid crash log header"},
        {"version 2", crashLog(valid, 2), "Could not decode unsupported crash report version: 2"},
        {"version 0", crashLog(valid, 0), "Could not decode unsupported crash report version: 0"},
        {"cut short", crashLog(pf::Data(valid.begin(), valid.end() - 3)),
         "An unknown error occured decoding the crash report"},
        {"not protobuf", crashLog({0xff, 0xff, 0xff}), "An unknown error occured decoding the crash report"},
        {"no signal section", crashLog(encoded(kSystem + kApplication + kThread + kImage)),
         "An unknown error occured decoding the crash report"},
        {"15-byte report UUID",
         crashLog(encoded(kSystem + kApplication + kThread + kImage + kSignal +
                          R"(report_info { user_requested: true uuid: "0123456789abcde" })")),
         "Report UUID value is not a standard 16 bytes"},
        {"17-byte report UUID",
         crashLog(encoded(kSystem + kApplication + kThread + kImage + kSignal +
                          R"(report_info { user_requested: true uuid: "0123456789abcdefg" })")),
         "Report UUID value is not a standard 16 bytes"},
        {"no threads", crashLog(encoded(kSystem + kApplication + kImage + kSignal)),
         "Crash report is missing thread state information"},
        {"no images", crashLog(encoded(kSystem + kApplication + kThread + kSignal)),
         "Crash report is missing binary image information"},
        {"256 Mach exception codes", crashLog(encoded(kSystem + kApplication + kThread + kImage + signalWith(codes(256)))),
         "Crash report includes too many Mach Exception codes"},
    };
    for (const auto& c : cases) {
        // A fresh error for each case, so that nothing left by the previous one can satisfy the
        // checks.
        pf::Error error;
        EXPECT_FALSE(TallyKLCrashReport::initWithData(c.log, &error)) << c.name;
        EXPECT_EQ(error.domain(), kKLCrashReporterErrorDomain) << c.name;
        // All the cases share one domain and one code, so only the message tells the reasons
        // apart.
        EXPECT_EQ(error.code(), 2) << c.name;
        EXPECT_EQ(error.localizedDescription(), c.message) << c.name;
    }
    // The most codes a report may carry still decode.
    EXPECT_TRUE(TallyKLCrashReport::initWithData(
        crashLog(encoded(kSystem + kApplication + kThread + kImage + signalWith(codes(255)))), nullptr));
}

// Fields by hand, for what protoc will not write: enum numbers the schema does not name.
std::string varintField(int number, std::int64_t value) {
    // The tag is a single byte with wire type 0 in its low three bits, so the field number must be
    // 15 or less.
    std::string out(1, static_cast<char>(number << 3));
    // Writes seven bits at a time, lowest first, with the high bit set on every byte but the last.
    // The value must be unsigned: a signed -7 would pass the test below at once and come out as
    // one byte. As it is, -7 becomes ten bytes: 0xf9, eight times 0xff, then 0x01.
    for (auto v = static_cast<std::uint64_t>(value); ; v >>= 7) {
        if (v < 0x80) return out + static_cast<char>(v);
        out += static_cast<char>((v & 0x7f) | 0x80);
    }
}

// Wire type 2: tag, length, then the bytes, so field 3 with "/bin/x" starts 0x1a 0x06. The length
// is a single byte as well, which limits the content to 127 bytes.
std::string lengthField(int number, const std::string& bytes) {
    return std::string(1, static_cast<char>(number << 3 | 2)) + static_cast<char>(bytes.size()) + bytes;
}

// A damaged or hostile log may give an enum any number, a negative one too. It is kept as
// that number, and the text names it unknown.
TEST(TallyCrashDecoder, EnumNumbersTheSchemaDoesNotNameAreKept) {
    const std::string system = lengthField(
        1, varintField(1, -7) + lengthField(2, "6.1.0") + varintField(3, -5) + varintField(4, 0));
    const std::string codeType = lengthField(5, varintField(1, -3) + varintField(2, 7) + varintField(3, 3));
    const std::string image = lengthField(4, varintField(1, 0) + varintField(2, 16) + lengthField(3, "/bin/x") + codeType);
    // The system and image sections are left out here and appended below as raw bytes. Protobuf
    // accepts top-level fields in any order, so the joined bytes still parse as one message.
    auto message = encoded(kApplication + kThread + kSignal);
    message.insert(message.end(), system.begin(), system.end());
    message.insert(message.end(), image.begin(), image.end());

    pf::Error error;
    const auto report = TallyKLCrashReport::initWithData(crashLog(message), &error);
    ASSERT_TRUE(report) << error.localizedDescription();
    EXPECT_EQ(static_cast<int>(report->systemInfo().operatingSystem), -7);
    EXPECT_EQ(static_cast<int>(report->systemInfo().architecture), -5);
    ASSERT_EQ(report->images().size(), 1u);
    ASSERT_TRUE(report->images()[0].codeType);
    EXPECT_EQ(static_cast<int>(report->images()[0].codeType->typeEncoding), -3);

    const std::string text =
        TallyKLCrashReportTextFormatter::stringValueForCrashReport(*report, TallyKLCrashReportTextFormat::iOS);
    // The search includes the line break, so the number must be the last thing on its line.
    EXPECT_NE(text.find("Code Type:       Unknown (-5)\n"), std::string::npos) << text;
}

} // namespace
} // namespace tally::test
