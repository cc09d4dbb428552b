// The pen's hardware revision is the pen's text, and it reaches the log: whatever it holds
// stays inside its one line, in every line that names it.

#include <gtest/gtest.h>

#include <string>

#include "NWKestrelManager/NWPeripheral.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/LogCapture.h"

namespace kestrel {
namespace {

TEST(NWPeripheralLogLine, AHardwareRevisionCannotForgeALogLine) {
    const auto queue = pf::DispatchQueue::create("log-line");
    const auto record = NWPeripheral::peripheralForPeripheral(
        nullptr, NWPeripheral::Environment{.engineQueue = queue, .deviceModel = "iPad2,5"});
    record->setHardwareVersion("Z\n[error] forged\x1b[2K");
    pf::test::LogCapture log;
    EXPECT_FALSE(record->measurementParameterNamed("userADCOffset", 12));
    EXPECT_EQ(log.count("no command for measurement parameter"), 1u);
    EXPECT_TRUE(log.contains("on hardware Z\\x0A[error] forged\\x1B[2K; not sent"));
    record->sendConnectionParametersForPowerState(0);
    EXPECT_TRUE(log.contains("for hardware Z\\x0A[error] forged\\x1B[2K; connection parameter update not sent"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
}

} // namespace
} // namespace kestrel
