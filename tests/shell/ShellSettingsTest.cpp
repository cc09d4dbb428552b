/*
 * Runs ShellSettings against a defaults store and checks what a first configuration writes, what
 * it leaves alone, and how a stored frequency becomes a clamped rate and an interval. Each test
 * prepares `defaults`, calls ShellSettings with it, then reads back through the same object or,
 * for the first test, from the file on disk. Only the first two tests call
 * configureDefaultSettings; the others show what the getters answer by themselves.
 */
#include <gtest/gtest.h>

#include "Classes/shell/ShellSettings.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Plist.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

class ShellSettingsTest : public ::testing::Test {
protected:
    // Members are constructed in this order, so the home is set up before the defaults are looked
    // up, and it goes away after them.
    pf::test::TempHome home;
    pf::UserDefaults defaults = pf::UserDefaults::standardUserDefaults();
};

TEST_F(ShellSettingsTest, FreshStoreGetsEveryDefaultOnDisk) {
    ShellSettings::configureDefaultSettings(defaults);

    const std::vector<std::pair<std::string, pf::Value>> expected = {
        {"ShakeToHideKeyboardOn", true}, {"TapClickOn", true},        {"StylusTypeID", 0},
        {"StylusMinPressure", 15},       {"PadInAirMode", false},     {"SampleFrequency", 130.0},
        {"ForceVertical", false},        {"AutoWakeServerOn", true},  {"StayConnectedOn", false},
        {"SleepOn", true},               {"ClipboardSyncOn", true},   {"ClipboardAlertsOn", true},
        {"UseHardwareVolumeOn", true},   {"SoundOn", true},           {"KeyBuffer", false},
        {"DragLockOn", false},           {"PinchToZoomOn", true},     {"LeftHandOn", false},
        {"ScrollDirectionNatural", false}, {"UseUDP", false},         {"IncludesPeerToPeer", false},
        {"IncludesUSB", false},
    };
    // What synchronize() put in the file, as another process would read it.
    const auto bytes = pf::FileUtil::readFile(defaults.path());
    ASSERT_TRUE(bytes);
    const auto plist = pf::Plist::propertyListWithData(*bytes);
    ASSERT_TRUE(plist && plist->asDictionary());
    const auto& stored = *plist->asDictionary();
    for (const auto& [key, value] : expected) {
        auto it = stored.find(key);
        ASSERT_NE(it, stored.end()) << key;
        EXPECT_EQ(it->second, value) << key;
    }
    // The loop finds missing or wrong keys; this finds surplus ones. The table has 22 entries, so
    // a 23rd key on disk fails here and needs a row above.
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_EQ(defaults.integerForKey("SampleFrequency"), 130);
}

TEST_F(ShellSettingsTest, PresentValuesAreKept) {
    defaults.setBool(false, "SoundOn");
    defaults.setBool(false, "ClipboardSyncOn");
    defaults.setObject(57, "SampleFrequency");
    ShellSettings::configureDefaultSettings(defaults);

    EXPECT_FALSE(defaults.boolForKey("SoundOn"));
    EXPECT_FALSE(defaults.boolForKey("ClipboardSyncOn"));
    // The alerts switch is only written together with a new sync switch.
    EXPECT_TRUE(defaults.objectForKey("ClipboardAlertsOn").isNil());
    EXPECT_EQ(defaults.objectForKey("SampleFrequency"), pf::Value(57));
    // This key was absent, so missing defaults are still filled in around the values that were
    // kept.
    EXPECT_TRUE(defaults.boolForKey("TapClickOn"));
}

struct FrequencyCase {
    pf::Value stored;  // nil: absent
    std::int64_t frequency;
    float interval;
};

class SampleFrequencyTest : public ShellSettingsTest, public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(SampleFrequencyTest, IsClampedToTheSliderAndGivesAUsableInterval) {
    const auto& c = GetParam();
    // A nil row leaves the key out of the store, so its 130 comes from sampleFrequency itself and
    // not from a configured default.
    if (!c.stored.isNil()) defaults.setObject(c.stored, "SampleFrequency");
    const auto frequency = ShellSettings::sampleFrequency(defaults);
    EXPECT_EQ(frequency, c.frequency);
    EXPECT_FLOAT_EQ(ShellSettings::samplingIntervalForFrequency(frequency), c.interval);
}

// The intervals lie on two lines that meet at 70: 0.00075 s per step below it, 0.0000625 s above.
// So 57.8 is cut to 57 and gives 0.005 + 13 × 0.00075 = 0.01475, while 150 gives 0.005 - 80 ×
// 0.0000625 = 0, which the floor lifts to 0.001.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleFrequencyTest,
    ::testing::Values(FrequencyCase{pf::Value(), 130, 0.00125f},   // absent: the default
                      FrequencyCase{130.0, 130, 0.00125f},
                      FrequencyCase{10, 10, 0.05f},
                      FrequencyCase{70, 70, 0.005f},
                      FrequencyCase{57.8, 57, 0.01475f},           // the slider stores a real
                      FrequencyCase{150, 150, 0.001f},             // the formula's 0 s is floored
                      FrequencyCase{1000, 150, 0.001f},
                      FrequencyCase{0, 10, 0.05f},
                      FrequencyCase{-40, 10, 0.05f},
                      FrequencyCase{"fast", 10, 0.05f}));

TEST_F(ShellSettingsTest, BuiltInKeysAreDefaultsAStoredValueOverrides) {
    EXPECT_EQ(ShellSettings::analyticsKey(defaults), "K7RM2XQ9PLT4WZ8NB3DV");
    EXPECT_EQ(ShellSettings::crashReportingKey(defaults), "3c1f0a9be27d4856f0b1c2d3e4a5968778695a4b");
    defaults.setObject("Q1W2E3R4T5Y6U7I8O9P0", "AnalyticsKey");
    defaults.setObject("00112233445566778899aabbccddeeff00112233", "CrashReportingKey");
    EXPECT_EQ(ShellSettings::analyticsKey(defaults), "Q1W2E3R4T5Y6U7I8O9P0");
    EXPECT_EQ(ShellSettings::crashReportingKey(defaults), "00112233445566778899aabbccddeeff00112233");
}

} // namespace
} // namespace trevlin
