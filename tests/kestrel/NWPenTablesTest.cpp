// Versions, device classes and the per-family measurement, tip, general and connection tables.
#include <gtest/gtest.h>

#include "NWKestrelManager/NWPeripheral.h"
#include "NWKestrelManager/connect_h_cfg.h"
#include "NWKestrelManager/connection_parameters_cfg.h"
#include "tests/support/LogCapture.h"

namespace kestrel {
namespace {

using Version = NWPeripheral;

// Two answers are checked for each pair because they follow different rules. Greater compares the
// first three numbers, while greater-or-equal also holds when the two texts are identical. So
// "1.2.0" against "1.2" expects false twice: 1, 2 and 0 match number by number, but the texts
// differ.
TEST(NWPeripheralVersions, FirmwareComparesNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        bool greater;
        // The only row with greater false and this true is the first, where both texts are
        // "1.2.0".
        bool greaterOrEqual;
    } cases[] = {
        {"1.2.0", "1.2.0", false, true},
        {"1.10.0", "1.2.0", true, true},
        {"1.1.9", "1.2.0", false, false},
        {"0.0.0", "1.1.0", false, false},
        {"2.0.0", "1.9.9", true, true},
        // Only three components count, and equality is the whole text's.
        {"1.2.0.9", "1.2.0", false, false},
        // Short or odd versions from the pen: missing and non-numeric components are 0.
        {"1.2", "1.2.0", false, false},
        {"1.3", "1.2.0", true, true},
        {"1", "1.0.1", false, false},
        {"", "0.0.1", false, false},
        {"1.x.5", "1.0.4", true, true},
        {"1.2.0", "1.2", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Version::versionStringIsGreaterThanVersionString(c.a, c.b), c.greater);
        EXPECT_EQ(Version::versionStringIsGreaterThanOrEqualToVersionString(c.a, c.b), c.greaterOrEqual);
    }
}

// Case is ignored, so "d" ranks level with "D", and each side has to be exactly one letter. "HH"
// against "H" is the telling row: plain text order would put it after "H" and answer true, yet
// false is expected.
TEST(NWPeripheralVersions, HardwareRevisionsAreSingleLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool greaterOrEqual;
    } cases[] = {
        {"d", "D", true}, {"F", "D", true}, {"c", "D", false}, {"h", "H", true}, {"Z", "A", true},
        // Text order would make "10" < "9" and "0.0.0" < "A"; neither is a revision.
        {"10", "9", false}, {"0.0.0", "A", false}, {"", "A", false}, {"HH", "H", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Version::hardwareVersionStringIsGreaterThanOrEqualToHardwareVersionString(c.a, c.b), c.greaterOrEqual);
    }
}

// The number after the comma matters as much as the one before it. "iPad2,4" still falls under
// "iPad 1" while "iPad2,5" is an "iPad mini", and "iPad3,6" has a class while "iPad3,7" has none.
// A name without a comma, such as "iPhone7", has none either.
TEST(NWPeripheralTables, DeviceClassesFromModels) {
    struct Case {
        const char* model;
        // An empty optional means that the model has no class. It is compared as it stands, so a
        // wrongly assigned class fails just as a missing one does.
        std::optional<std::string> deviceClass;
    } cases[] = {
        {"iPad1,1", "iPad 1"},       {"iPad2,4", "iPad 1"},         {"iPad2,5", "iPad mini"},
        {"iPad3,6", "iPad 3"},       {"iPad3,7", std::nullopt},     {"iPad4,3", "iPad Air"},
        {"iPad4,4", "iPad mini retina"}, {"iPhone4,1", "iPhone 4S"}, {"iPhone6,2", "iPhone 5"},
        {"iPod5,1", "iPhone 5"},     {"iPhone7,2", "iPhone 6"},     {"iPhone7,1", "iPhone 6 Plus"},
        {"iPad5,4", "iPad Air 2"},   {"iPad6,3", std::nullopt},     {"x86_64", std::nullopt},
        {"iPhone7", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(Version::deviceTypeIdentifierStringForModel(c.model), c.deviceClass);
    }
}

// Keeps the profile's order, so comparing two results checks the sequence of parameters as well as
// their values.
std::vector<std::string> describe(const NWPenMeasurementProfile& profile) {
    std::vector<std::string> out;
    for (const auto& p : profile) out.push_back(p.name() + "=" + std::to_string(p.value()));
    return out;
}

// Shows what a device class changes against its family's base. It works one way only: a base
// parameter that the class profile lacks leaves no mark here, which is why FamilyShapes checks
// sizes as well.
NWPenMeasurementProfile diffProfile(const char* hardware, const char* model) {
    const auto configuration = Version::configurationWithHardwareVersionString(hardware);
    // Hardware without a configuration gives an empty list, which is what the "0.0.0" row expects.
    // The lookups below throw on a missing class, so they must come after this return.
    if (!configuration) return {};
    const auto deviceClass = Version::deviceTypeIdentifierStringForModel(model).value();
    NWPenMeasurementProfile profile = configuration->rpcMeasurementProfiles.at(deviceClass);
    for (const auto& base : configuration->rpcMeasurementProfiles.at("base")) {
        // Name and value must both match for an entry to go. An override that repeats the base's
        // value therefore disappears, while one with a new value stays in the result.
        std::erase_if(profile, [&](const auto& p) { return p.name() == base.name() && p.value() == base.value(); });
    }
    return profile;
}

TEST(NWPeripheralTables, MeasurementProfilesPerFamily) {
    using Names = std::vector<std::string>;
    // Each diff lists what survives in diffProfile, in profile order. The "c" row on "iPad4,1" has
    // eight entries, and RevisionsChooseTheConfiguration also finds a profile of eight for that
    // hardware and model, so there the base removes nothing.
    struct Case {
        const char* hardware;
        const char* model;
        Names diff;
    } cases[] = {
        {"H", "iPad2,5", {"preset=8"}},
        {"h", "iPhone5,1",
         {"preset=9", "tipContactInterruptReset=9", "ADCOffset=72", "ADCScale=86", "intervalOneHigh=0",
          "intervalTwoLow=14", "intervalTwoHigh=19", "averageTwo=0", "queueADCRead=0", "bottomEdgeAttenuation=0"}},
        {"J", "iPad5,3",
         {"preset=16", "tipContactInterruptReset=6", "ADCOffset=73", "ADCScale=70", "strokeEndTime=79",
          "comparatorThreshold=0", "tipThreshold=45", "tipUpThreshold=2", "intervalOneHigh=0", "intervalTwoLow=7",
          "intervalTwoHigh=9", "queueADCRead=0", "bottomEdgeAttenuation=0", "stageTwoGain=1",
          "peakResetDelay=4", "adjustForShortPulses=1"}},
        {"D", "iPhone7,2",
         {"preset=14", "ADCOffset=39", "ADCScale=20", "strokeEndTime=180", "peakReadDuration=4",
          "comparatorThreshold=0"}},
        {"c", "iPad4,1",
         {"amplifierGain=1", "integrationTime=56", "ADCOffset=26", "ADCScale=90", "strokeEndTime=140",
          "pulseCheckMin=0", "pulseCheckMax=255", "bitfield1=16"}},
        {"0.0.0", "iPad4,1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hardware) + " on " + c.model);
        EXPECT_EQ(describe(diffProfile(c.hardware, c.model)), c.diff);
    }
}

TEST(NWPeripheralTables, FamilyShapes) {
    // Taken by value because the optional is a temporary; a reference into it would not outlive
    // this statement.
    const auto h = Version::configurationWithHardwareVersionString("H").value();
    EXPECT_EQ(h.rpcMeasurementProfiles.at("base").size(), 35u);
    // Preset, the base less its overrides, then the overrides: every command once.
    const auto& air2 = h.rpcMeasurementProfiles.at("iPad Air 2");
    // One preset plus the 35 base commands makes 36. The first override sits at index 36 - 19 =
    // 17, so the order is 1 preset, 16 untouched base entries and 19 overrides.
    EXPECT_EQ(air2.size(), 36u);
    EXPECT_EQ(air2.front().name(), "preset");
    EXPECT_EQ(air2[air2.size() - 19].name(), "tipContactInterruptReset");
    EXPECT_EQ(air2.back().name(), "adjustForShortPulses");

    const auto d = Version::configurationWithHardwareVersionString("E").value();
    EXPECT_EQ(d.rpcMeasurementProfiles.at("base").size(), 21u);
    // Here a class profile is one entry shorter than its base, 20 against 21, whereas for "H" on
    // "iPad Air 2" it is one longer.
    for (const char* deviceClass : kNWDeviceClasses) EXPECT_EQ(d.rpcMeasurementProfiles.at(deviceClass).size(), 20u);

    const auto a = Version::configurationWithHardwareVersionString("a").value();
    EXPECT_TRUE(a.rpcMeasurementProfiles.at("base").empty());
    const auto& pulse = a.rpcMeasurementProfiles.at("iPad 1")[5];
    // This entry is addressed by a characteristic's full UUID, and its command stays 0.
    EXPECT_EQ(pulse.UUIDString(), "0000AC88-5FD4-11E1-9651-0002A5D5C51B");
    EXPECT_EQ(pulse.command(), 0u);
    EXPECT_TRUE(pulse.reliableWrite());
}

// "a" appears with 1, 3 and 9. Only the 9 stays, and it keeps its own place at the end, so "b" now
// comes first.
TEST(NWPeripheralTables, TrimKeepsTheLastOfEachCommand) {
    const NWPenMeasurementProfile profile = {
        NWPenMeasurementParameter::parameterWithName("a", 4, 1), NWPenMeasurementParameter::parameterWithName("b", 5, 2),
        NWPenMeasurementParameter::parameterWithName("a", 4, 3), NWPenMeasurementParameter::parameterWithName("a", 4, 9)};
    EXPECT_EQ(describe(connect_h_cfg::trimEarliestDuplicateCommandsFromMeasurementParameterArray(profile)),
              (std::vector<std::string>{"b=2", "a=9"}));
}

// Tip settings are looked up by device class and then by tip. The same "B3" on "H" has threshold
// 15 for "iPad 3" and 0 for "iPad Air 2", so neither key is enough alone.
TEST(NWPeripheralTables, TipAndGeneralSettings) {
    struct Case {
        const char* hardware;
        const char* deviceClass;
        const char* tip;
        int tipThreshold;
        float diameterScale;
        unsigned smoothing;
        unsigned window;
        bool pressure;
    } cases[] = {
        {"H", "iPad 3", "B3", 15, 8.0f, 7, 45, true},
        {"H", "iPad Air 2", "B3", 0, 8.0f, 12, 45, true},
        {"D", "iPad mini retina", "B1", 0, 11.0f, 16, 70, false},
        {"B", "iPhone 5", "B2", 0, 10.5f, 10, 80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hardware) + " " + c.deviceClass);
        const auto configuration = Version::configurationWithHardwareVersionString(c.hardware).value();
        const auto& tip = configuration.tipConfiguration.at(c.deviceClass).tipDictionary.at(c.tip);
        EXPECT_EQ(tip.tipThreshold, c.tipThreshold);
        // Exact comparison works for these floats because 8, 10.5 and 11 have exact binary forms.
        EXPECT_EQ(tip.tipDiameterScale, c.diameterScale);
        EXPECT_EQ(tip.identifier, c.tip);
        const auto& general = configuration.generalConfiguration.at(c.deviceClass);
        EXPECT_EQ(general.penPressureSmoothingDepth, c.smoothing);
        EXPECT_EQ(general.preTipDownWindowDuration, c.window);
        EXPECT_EQ(general.pressure, c.pressure);
    }
}

TEST(NWPeripheralTables, ConnectionParameterRows) {
    const auto table = connection_parameters_cfg::parameters();
    struct Case {
        const char* system;
        // States 0 and 7 expect the same row as state 1, and state 4 the same row as state 3, so
        // several numbers share one name in the table.
        int powerState;
        NWConnectionParameters row;
    } cases[] = {
        {"6.0", 1, {8, 24, 0, 30}},   {"6.0", 0, {8, 24, 0, 30}},     {"6.0", 7, {8, 24, 0, 30}},
        {"6.0", 2, {16, 32, 4, 30}},  {"6.0", 3, {1552, 1600, 0, 60}}, {"6.0", 4, {1552, 1600, 0, 60}},
        {"5.0", 1, {16, 32, 0, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " state " + std::to_string(c.powerState));
        // Both lookups throw when a key is missing, so a renamed state or an absent system version
        // fails the test instead of adding an empty row.
        EXPECT_EQ(table.at(c.system).at(connection_parameters_cfg::powerStateName(c.powerState)), c.row);
    }
}

TEST(NWPenMeasurementParameter, BatchCarriesEveryParameterLastFirst) {
    const NWPenMeasurementProfile profile = {NWPenMeasurementParameter::parameterWithName("preset", 0, 9),
                                             NWPenMeasurementParameter::parameterWithName("ADCOffset", 8, 72),
                                             NWPenMeasurementParameter::parameterWithName("ADCScale", 9, 86)};
    // The first byte is the number of parameters. Then come pairs with the value before the
    // command, taken from the end of the profile: 86 for command 9, 72 for command 8, 9 for
    // command 0.
    EXPECT_EQ(NWPenMeasurementParameter::batchData(profile), (pf::Data{3, 86, 9, 72, 8, 9, 0}));
    EXPECT_EQ(profile[1].description(), "c: 8 v: 72 n:ADCOffset");
}

} // namespace
} // namespace kestrel

namespace kestrel {
namespace {

// The configuration app sets "userADCOffset", "userADCScale" and "userTipThreshold" by name;
// only a family whose base has the parameter gives it a command byte.
TEST(NWPeripheralTables, NamedParametersTakeTheFamilysCommand) {
    struct Case {
        const char* hardware;
        const char* name;
        // Empty where no command is expected; the call must then return nothing and say so in the
        // log.
        std::optional<std::uint32_t> command;
    } cases[] = {
        {"D", "userADCOffset", 27}, {"D", "userADCScale", 28}, {"D", "userTipThreshold", std::nullopt},
        {"H", "userTipThreshold", std::nullopt}, {"H", "userADCOffset", std::nullopt},
        {"A", "userTipThreshold", std::nullopt}, {"0.0.0", "userADCOffset", std::nullopt},
    };
    const auto queue = pf::DispatchQueue::create("tables");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hardware) + " " + c.name);
        // The lookup needs only the versions and the device model, so the record gets no Bluetooth
        // peripheral.
        const auto record = NWPeripheral::peripheralForPeripheral(
            nullptr, NWPeripheral::Environment{.engineQueue = queue, .deviceModel = "iPad2,5"});
        record->setHardwareVersion(c.hardware);
        record->setFirmwareVersion("1.2.0");
        pf::test::LogCapture log;
        const auto parameter = record->measurementParameterNamed(c.name, 12);
        // Must stop the test on a mismatch, because the branch below dereferences the expected
        // command whenever a parameter came back.
        ASSERT_EQ(parameter.has_value(), c.command.has_value());
        if (parameter) {
            EXPECT_EQ(parameter->command(), *c.command);
            EXPECT_EQ(parameter->value(), 12);
        } else {
            EXPECT_TRUE(log.contains(std::string("no command for measurement parameter ") + c.name));
        }
    }
}

} // namespace
} // namespace kestrel
