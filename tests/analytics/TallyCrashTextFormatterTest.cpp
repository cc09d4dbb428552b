/*
 * Runs crash reports written as protobuf text through the whole path: encoded to a message,
 * wrapped as a crash log, decoded by TallyKLCrashReport and rendered by the text formatter. One
 * test compares the complete output with a stored golden file; the others look for single lines,
 * so the rest of the layout may change without failing them.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "analytics/Source/TallyKLCrashReportTextFormatter.h"
#include "tests/analytics/TallyCrashLogFixture.h"

#ifndef TALLY_TEST_DATA
#error "TALLY_TEST_DATA must name the analytics tests' folder"
#endif

namespace tally::test {
namespace {

// Binary mode keeps the bytes as stored, which the exact golden comparison needs. A file that
// cannot be opened reads as an empty string.
std::string readFile(const std::string& name) {
    std::ifstream in(std::string(TALLY_TEST_DATA) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns null when the text does not encode or the log does not decode, so callers must assert
// the result before using it. Only a decoding failure records the error's description here.
std::shared_ptr<const TallyKLCrashReport> decoded(const std::string& text) {
    const auto message = encodeCrashReport(text);
    if (!message) return nullptr;
    pf::Error error;
    auto report = TallyKLCrashReport::initWithData(crashLog(*message), &error);
    EXPECT_TRUE(report) << error.localizedDescription();
    return report;
}


TEST(TallyCrashTextFormatter, RendersAnArmReportAsTheGoldenText) {
    const auto report = decoded(readFile("crash-report-arm.textproto"));
    ASSERT_TRUE(report);
    const std::string golden = readFile("crash-report-arm.txt");
    // A missing golden file would read as empty; this stops the test with a clear cause.
    ASSERT_FALSE(golden.empty());
    const pf::Data text = TallyKLCrashReportTextFormatter().formatReport(*report);
    EXPECT_EQ(std::string(text.begin(), text.end()), golden);
}

// A Linux process's report: no Mach code types, an operating system the layout has no name
// for, so the architecture sets the width and symbols keep their names.
TEST(TallyCrashTextFormatter, ALinuxReportTakesItsWidthFromTheArchitecture) {
    const auto report = decoded(R"(
system_info { operating_system: OS_UNKNOWN os_version: "6.1.0" architecture: X86_64 timestamp: 0 }
application_info { identifier: "trevlin" version: "1.0" }
threads { thread_number: 3 crashed: true
  frames { pc: 0x555555554abc symbol { name: "_ZN7trevlin5crashEv" start_address: 0x555555554a00 } }
  registers { name: "rip" value: 0x555555554abc } }
binary_images { base_address: 0x555555554000 size: 0x2000 name: "/opt/trevlin/bin/trevlin" }
signal { name: "SIGABRT" code: "#0" address: 0 }
)");
    ASSERT_TRUE(report);
    const std::string text = TallyKLCrashReportTextFormatter::stringValueForCrashReport(
        *report, TallyKLCrashReportTextFormat::iOS);
    // The symbol offset is 0x555555554abc - 0x555555554a00 = 0xbc, printed as 188. The image's
    // last address is inclusive: 0x555555554000 + 0x2000 - 1 = 0x555555555fff. The backslashes
    // between some question marks keep the compiler from reading a trigraph, such as two question
    // marks before a closing parenthesis.
    for (const char* line : {
             "Incident Identifier: ???\n",
             "Hardware Model:      ???\n",
             "Process:         ??? [???]\n",
             "Code Type:       X86-64\n",
             "Date/Time:       ???\n",
             "OS Version:      Unknown (3) 6.1.0 (?\?\?)\n",
             "Crashed Thread:  3\n",
             "0   trevlin                             0x0000555555554abc _ZN7trevlin5crashEv + 188\n",
             "Thread 3 crashed with X86-64 Thread State:\n   rip: 0x0000555555554abc  \n\n",
             "    0x555555554000 -     0x555555555fff  trevlin ???  <?\?\?> /opt/trevlin/bin/trevlin\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

// A date no calendar holds (the log's own number, past any year) prints as unknown.
TEST(TallyCrashTextFormatter, ATimestampPastAnyYearPrintsAsUnknown) {
    // The first two values sit at the ends of the signed 64-bit range, so both a far future and a
    // far past are tried.
    for (const char* timestamp : {"9223372036854775807", "-9223372036854775807", "67768036191676800"}) {
        const auto report = decoded(std::string(R"(
system_info { os_version: "6.1.0" architecture: X86_64 timestamp: )") + timestamp + R"( }
application_info { identifier: "trevlin" version: "1.0" }
threads { thread_number: 0 crashed: true }
binary_images { base_address: 0x1000 size: 0x1000 name: "/opt/trevlin/bin/trevlin" }
signal { name: "SIGSEGV" code: "SEGV_MAPERR" address: 0 }
)");
        ASSERT_TRUE(report) << timestamp;
        const std::string text = TallyKLCrashReportTextFormatter::stringValueForCrashReport(
            *report, TallyKLCrashReportTextFormat::iOS);
        EXPECT_NE(text.find("Date/Time:       ???\n"), std::string::npos) << timestamp << "\nin:\n" << text;
    }
}

} // namespace
} // namespace tally::test
