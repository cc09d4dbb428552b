// The device-information strings a pen reports are C strings in a fixed field: the text ends
// at the first NUL, whatever padding follows it.
#include <gtest/gtest.h>

#include <string>

#include "NWKestrelManager/NWPeripheral.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestrel {
namespace {

pf::Data field(const std::string& bytes) { return pf::Data(bytes.begin(), bytes.end()); }

TEST(NWPeripheralDeviceStrings, TextEndsAtTheFirstNul) {
    NWPeripheral::Environment environment;
    environment.engineQueue = pf::DispatchQueue::create("device-strings");
    environment.deviceModel = "iPad4,1";
    struct Case {
        const char* what;
        std::string after;  // what follows the text in the field
    } cases[] = {
        {"one terminator", std::string(1, '\0')},
        {"two NULs of padding", std::string(2, '\0')},
        {"no terminator", ""},
        {"bytes after the terminator", std::string("\0\x7f" "9", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto record = NWPeripheral::peripheralForPeripheral(nullptr, environment);
        EXPECT_TRUE(record->updateWithValue(pf::BluetoothUuid("2A24"), field("KC-2" + c.after)));
        EXPECT_TRUE(record->updateWithValue(pf::BluetoothUuid("2A29"), field("Nordwell" + c.after)));
        EXPECT_TRUE(record->updateWithValue(pf::BluetoothUuid("2A27"), field("H" + c.after)));
        EXPECT_TRUE(record->updateWithValue(pf::BluetoothUuid("2A26"), field("1.2.0" + c.after)));
        EXPECT_EQ(record->modelNumber(), "KC-2");
        EXPECT_EQ(record->manufacturerName(), "Nordwell");
        EXPECT_EQ(record->hardwareVersion(), "H");
        EXPECT_EQ(record->firmwareVersion(), "1.2.0");
        // What the versions decide: the pen takes commands, and its tables are chosen.
        EXPECT_TRUE(record->versionIsGreaterThanOrEqualTo("1.2.0"));
        EXPECT_TRUE(record->hardwareVersionIsGreaterThanOrEqualTo("H"));
        EXPECT_TRUE(record->configuration().has_value());
    }
}

} // namespace
} // namespace kestrel
