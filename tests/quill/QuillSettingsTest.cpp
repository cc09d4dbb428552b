/*
 * Checks the saved settings and the shortcuts apart from any screen or pen. The store tests write
 * through QuillPersistentStore, then read back both through its getters and from the property list
 * on disk, inside a temporary home. The shortcut tests start and stop shortcuts against a target
 * that records its calls, with a manual clock deciding when repeats fall due.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Plist.h"
#include "platform/storage/UserDefaults.h"
#include "quill/QuillPersistentStore.h"
#include "quill/QuillShortcut.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

// What another process finds in the settings file.
pf::Value readPlistFile(const std::string& path) {
    const auto data = pf::FileUtil::readFile(path);
    // A missing file and one that does not parse both come back as an empty value instead of
    // failing here.
    if (!data) return {};
    return pf::Plist::propertyListWithData(*data).value_or(pf::Value());
}

// A new temporary home for each test, so the standard defaults hold no settings saved by an
// earlier one.
class QuillPersistentStoreTest : public ::testing::Test {
protected:
    pf::test::TempHome home;
};

// Nothing has been written, so the values come from the registered defaults. The two button keys
// and the pen name have none and read as absent.
TEST_F(QuillPersistentStoreTest, FreshInstallReadsTheRegisteredDefaults) {
    QuillPersistentStore store(pf::UserDefaults::standardUserDefaults());
    EXPECT_TRUE(store.managerEnabled());
    EXPECT_TRUE(store.bluetoothPowerOnAlert());
    EXPECT_TRUE(store.rejectionEnabled());
    EXPECT_EQ(store.writingStyle(), 1u);
    EXPECT_EQ(store.button1Key(), std::nullopt);
    EXPECT_EQ(store.button2Key(), std::nullopt);
    EXPECT_EQ(store.preferredStylusName(), std::nullopt);
}

TEST_F(QuillPersistentStoreTest, EverySettingReachesTheFileAtOnceAndFactoryDefaultsReturn) {
    QuillPersistentStore store(pf::UserDefaults::standardUserDefaults());
    // Every value set here differs from what a fresh install reads, for example false for true and
    // 5 for 1, so finding it later proves that it was written.
    store.setManagerEnabled(false);
    store.setBluetoothPowerOnAlert(false);
    store.setRejectionEnabled(false);
    store.setWritingStyle(5);
    store.setButton1Key("undo");
    store.setButton2Key("redo");
    store.setPreferredStylusName("Quill Pro");

    // Another process (a relaunch) sees the file, not this process's memory.
    const std::string path = store.userDefaults().path();
    // Read once after the setters, with no call to save in between: each setter has to have
    // written the file itself.
    const pf::Value onDisk = readPlistFile(path);
    // The writing style is stored as a signed 64-bit integer, although the getter's result is
    // compared with an unsigned one.
    const std::vector<std::pair<std::string, pf::Value>> expected = {
        {kQuillManagerEnabledKey, pf::Value(false)},
        {kQuillBluetoothPowerOnAlertKey, pf::Value(false)},
        {kQuillRejectionEnabledKey, pf::Value(false)},
        {kQuillWritingStyleKey, pf::Value(std::int64_t{5})},
        {kQuillButton1Key, pf::Value("undo")},
        {kQuillButton2Key, pf::Value("redo")},
        {kQuillPreferredStylusNameKey, pf::Value("Quill Pro")},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(onDisk[key], value) << key;

    store.setButton2Key(std::nullopt);
    EXPECT_EQ(store.button2Key(), std::nullopt) << "nothing removes the key";
    EXPECT_EQ(readPlistFile(path)[kQuillButton2Key], pf::Value());

    // A key in the same defaults that the store does not own, to show that the reset removes keys
    // one by one and does not clear the domain.
    pf::UserDefaults::standardUserDefaults().setObject(pf::Value("kept"), "net.pellmark.QuillStylusLastKnownIdentifierKey");
    store.restoreFactoryDefaults();
    EXPECT_TRUE(store.managerEnabled());
    EXPECT_TRUE(store.rejectionEnabled());
    EXPECT_EQ(store.writingStyle(), 1u);
    EXPECT_EQ(store.button1Key(), std::nullopt);
    EXPECT_EQ(store.preferredStylusName(), std::nullopt);
    EXPECT_EQ(store.userDefaults().stringForKey("net.pellmark.QuillStylusLastKnownIdentifierKey"), "kept")
        << "only the store's own keys go";
    // The getter gives 1 again while the file has no entry: the reset removes the key and lets the
    // registered default show through, without writing it back.
    EXPECT_EQ(readPlistFile(path)[kQuillWritingStyleKey], pf::Value());
}

// Records its calls and responds to "undo" alone. Whether a timer came along tells a repeated run
// from a single one.
class RecordingTarget final : public QuillShortcutTarget {
public:
    bool respondsToSelector(const std::string& selector) const override { return selector == "undo"; }
    void performSelector(const std::string& selector, pf::Timer* timer) override {
        runs.push_back({selector, timer != nullptr});
    }
    struct Run {
        std::string selector;
        bool withTimer;
    };
    std::vector<Run> runs;
};

// The clock is not passed to the shortcuts; while it exists their timers follow it, so time moves
// just when a test advances it.
class QuillShortcutTest : public ::testing::Test {
protected:
    pf::ManualClock clock;
    std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
};

// The type of the last argument picks the initialiser: a double is a rate, a bool is the use while
// depressed. A rate above zero turns repeating on, so 0.5 repeats while 0.0 and -1.0 do not,
// though -1.0 is kept as given. The full form takes the repeat flag as it is, even with rate 0.
TEST_F(QuillShortcutTest, InitialisersSetRepeatFromTheirArguments) {
    struct Case {
        const char* name;
        QuillShortcut shortcut;
        bool repeat;
        double rate;
        bool usableDepressed;
    };
    const Case cases[] = {
        {"plain", QuillShortcut("Undo", "undo", target, "undo"), false, 0.0, false},
        {"rate", QuillShortcut("Undo", "undo", target, "undo", 0.5), true, 0.5, false},
        {"rate 0", QuillShortcut("Undo", "undo", target, "undo", 0.0), false, 0.0, false},
        {"depressed", QuillShortcut("Undo", "undo", target, "undo", true), false, 0.20000000298023224, true},
        {"rate and depressed", QuillShortcut("Undo", "undo", target, "undo", -1.0, true), false, -1.0, true},
        {"full", QuillShortcut("U", "Undo", "undo", target, "undo", true, 0.0, false), true, 0.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shortcut.repeat(), c.repeat) << c.name;
        // Compared exactly: the default rate is 0.2 held as a float and widened to double, hence
        // the long literal in the table.
        EXPECT_EQ(c.shortcut.repeatRate(), c.rate) << c.name;
        EXPECT_EQ(c.shortcut.usableWhenStylusDepressed(), c.usableDepressed) << c.name;
    }
    // These indexes rely on the order of the table: entry 0 gives no short text, and entry 5
    // passes "U".
    EXPECT_EQ(cases[0].shortcut.shortText(), "");
    EXPECT_EQ(cases[5].shortcut.shortText(), "U");
}

TEST_F(QuillShortcutTest, SingleRunHappensAtOnceOnlyWhenTheTargetResponds) {
    QuillShortcut undo("Undo", "undo", target, "undo");
    // The clock has not moved, so the run must happen inside start() itself.
    undo.start();
    ASSERT_EQ(target->runs.size(), 1u);
    EXPECT_FALSE(target->runs[0].withTimer);
    EXPECT_FALSE(undo.isRepeating());

    // The target does not respond to "zoom", so it must not be called.
    QuillShortcut unknown("Zoom", "zoom", target, "zoom");
    unknown.start();
    EXPECT_EQ(target->runs.size(), 1u);

    // An empty weak pointer in place of a target that is gone: start() must then do nothing.
    QuillShortcut orphan("Undo", "undo", std::weak_ptr<QuillShortcutTarget>(), "undo");
    orphan.start();
    EXPECT_EQ(target->runs.size(), 1u);
}

TEST_F(QuillShortcutTest, RepeatFiresOneIntervalAfterStartUntilStopped) {
    // The rate is the interval in seconds, not runs per second: 99.9 s bring nothing, and the 0.1
    // s after them the first run.
    QuillShortcut scroll("Scroll", "scroll", target, "undo", 100.0);
    scroll.start();
    EXPECT_TRUE(target->runs.empty()) << "no run at once";
    clock.advance(99.9);
    EXPECT_TRUE(target->runs.empty());
    clock.advance(0.1);
    ASSERT_EQ(target->runs.size(), 1u);
    EXPECT_TRUE(target->runs[0].withTimer);
    clock.advance(100.0);
    EXPECT_EQ(target->runs.size(), 2u);

    scroll.start();  // restarts: the next run is a full interval away again
    clock.advance(50.0);
    EXPECT_EQ(target->runs.size(), 2u);
    scroll.stop();
    EXPECT_FALSE(scroll.isRepeating());
    // Restarted at 200 s, the next run was due at 300. The clock now goes to 750, so a timer left
    // over from either start would show up.
    clock.advance(500.0);
    EXPECT_EQ(target->runs.size(), 2u);
}

TEST_F(QuillShortcutTest, StoppedBeforeTheFirstIntervalNeverRuns) {
    QuillShortcut scroll("Scroll", "scroll", target, "undo", 100.0);
    scroll.start();
    clock.advance(60.0);
    // Stopped at 60 s; the clock then reaches 160, past the 100 at which the first run was due.
    scroll.stop();
    clock.advance(100.0);
    EXPECT_TRUE(target->runs.empty());
}

}  // namespace
}  // namespace quill
