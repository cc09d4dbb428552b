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

std::shared_ptr<const TallyKLCrashReport> decoded(const std::string& text) {
    const auto message = encodeCrashReport(text);
    if (!message) return nullptr;
    pf::Error error;
    auto report = TallyKLCrashReport::initWithData(crashLog(*message), &error);
    EXPECT_TRUE(report) << error.localizedDescription();
    return report;
}

// A 32-bit ARM phone's report: images out of address order, an image without a size, UUID or
// code type, frames outside every image, five registers with r12 among them, and symbols with
// and without the platform's underscore.
const std::string kArmReport = R"(
system_info { operating_system: IPHONE_OS os_version: "6.1" os_build: "10B141" architecture: ARMV7 timestamp: 1357000000 }
application_info { identifier: "com.example.remote" version: "3.1" }
process_info { process_name: "Remote" process_id: 312 process_path: "/var/mobile/Applications/Remote.app/Remote"
               parent_process_name: "launchd" parent_process_id: 1 native: true }
machine_info { model: "iPhone5,2" processor { encoding: TYPE_ENCODING_MACH type: 12 subtype: 11 }
               processor_count: 2 logical_processor_count: 2 }
report_info { user_requested: false uuid: "\xE6\x21\xE1\xF8\xC3\x6C\x49\x5A\x93\xFC\x0C\x24\x7A\x3E\x6E\x5F" }
signal { name: "SIGSEGV" code: "SEGV_MAPERR" address: 4 }
exception { name: "NSInvalidArgumentException" reason: "unrecognized selector"
            frames { pc: 0x1000 symbol { name: "_main" start_address: 0xff0 } } }
threads { thread_number: 0 crashed: false frames { pc: 0x3a000010 } }
threads {
  thread_number: 1 crashed: true
  frames { pc: 0x2040 symbol { name: "_crashHere" start_address: 0x2000 } }
  frames { pc: 0x2100 }
  frames { pc: 0x90000000 }
  frames { pc: 0x3a000020 symbol { name: "_" start_address: 0x3a000000 } }
  registers { name: "r0" value: 1 } registers { name: "r1" value: 2 } registers { name: "r12" value: 12 }
  registers { name: "sp" value: 0x2fdffa00 } registers { name: "pc" value: 0x2040 }
}
binary_images { base_address: 0x3a000000 size: 0x1000 name: "/usr/lib/system/libsystem_c.dylib"
  uuid: "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
  code_type { encoding: TYPE_ENCODING_MACH type: 12 subtype: 9 } }
binary_images { base_address: 0x1000 size: 0x4000 name: "/var/mobile/Applications/Remote.app/Remote"
  uuid: "\xff\xee\xdd\xcc\xbb\xaa\x99\x88\x77\x66\x55\x44\x33\x22\x11\x00"
  code_type { encoding: TYPE_ENCODING_MACH type: 12 subtype: 11 } }
binary_images { base_address: 0x50000000 size: 0 name: "/usr/lib/dyld" }
)";

TEST(TallyCrashTextFormatter, RendersAnArmReportAsTheGoldenText) {
    const auto report = decoded(kArmReport);
    ASSERT_TRUE(report);
    std::ifstream in(std::string(TALLY_TEST_DATA) + "/crash-report-arm.txt", std::ios::binary);
    const std::string golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
    for (const char* line : {
             "Incident Identifier: ???\n",
             "Hardware Model:      ???\n",
             "Process:         ??? [???]\n",
             "Code Type:       X86-64\n",
             "Date/Time:       ???\n",
             "OS Version:      Unknown (3) 6.1.0 (???)\n",
             "Crashed Thread:  3\n",
             "0   trevlin                             0x0000555555554abc _ZN7trevlin5crashEv + 188\n",
             "Thread 3 crashed with X86-64 Thread State:\n   rip: 0x0000555555554abc  \n\n",
             "    0x555555554000 -     0x555555555fff  trevlin ???  <???> /opt/trevlin/bin/trevlin\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

} // namespace
} // namespace tally::test
