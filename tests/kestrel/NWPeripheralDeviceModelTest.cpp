// The host model that picks the measurement tables comes from the device file of the home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "NWKestrelManager/NWPeripheral.h"
#include "platform/storage/Directories.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

namespace kestrel {
namespace {

constexpr const char* kChildMarker = "KESTREL_DEVICE_MODEL_CHILD";

// Runs in a child whose home holds the device file: Device::current() is read once a process.
TEST(NWPeripheralDeviceModelChildProcess, ClassFromTheHomesDeviceFile) {
    if (!std::getenv(kChildMarker)) GTEST_SKIP();
    const auto record = NWPeripheral::peripheralForPeripheral(
        nullptr, NWPeripheral::Environment{.engineQueue = pf::DispatchQueue::create("model")});
    record->setHardwareVersion("H");
    record->setFirmwareVersion("1.2.0");
    ASSERT_EQ(record->deviceTypeIdentifierString(), "iPad mini");
    std::ofstream(pf::Directories::home() + "/ran") << "yes";
}

TEST(NWPeripheralDeviceModel, ClassFromTheHomesDeviceFile) {
    pf::test::TempHome home;
    const std::string preferences = home.path() + "/Library/Preferences";
    std::filesystem::create_directories(preferences);
    std::ofstream(preferences + "/device.json") << R"({"model": "iPad", "machine": "iPad2,5", "idiom": "pad"})";
    const int status = pf::test::runCommand(
        {"/proc/self/exe", "--gtest_filter=NWPeripheralDeviceModelChildProcess.*"},
        {std::string(kChildMarker) + "=1", "TREVLIN_HOME=" + home.path()});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::ifstream(home.path() + "/ran").good());
}

} // namespace
} // namespace kestrel
