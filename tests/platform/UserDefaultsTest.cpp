/*
 * Checks the settings store through its public calls and, next to them, through the file it leaves
 * on disk. Values set on a handle are held in memory, seen at once by other handles of the same
 * store, and reach the file at synchronize or when the outermost batch closes. The helper
 * fileContents reads that file past the store, so a test can tell what is remembered from what is
 * written. The last test starts this program again as a second process, with the home passed in
 * the environment, to follow changes in both directions.
 */
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/storage/Directories.h"
#include "platform/values/Exception.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Plist.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

// Differs from the variable the recovery tests use, so setting one does not wake the child cases
// of the other.
constexpr const char* kChildHomeVariable = "TREVLIN_DEFAULTS_CHILD_HOME";

// The store's file as another reader would see it.
std::optional<Dictionary> fileContents(const UserDefaults& defaults, Plist::Format* format = nullptr) {
    // Reads from disk each time and never from the store's memory. A missing file, bytes that do
    // not parse and a plist that is no dictionary all give nullopt.
    auto bytes = FileUtil::readFile(defaults.path());
    if (!bytes) return std::nullopt;
    auto value = Plist::propertyListWithData(*bytes, format);
    if (!value || !value->asDictionary()) return std::nullopt;
    return *value->asDictionary();
}

class UserDefaultsTest : public ::testing::Test {
protected:
    test::TempHome home_;
};

TEST_F(UserDefaultsTest, TypedReadsCoerceAsTheAppExpects) {
    UserDefaults defaults = UserDefaults::standardUserDefaults();
    // The odd entries probe the edges: TextReal has a leading space, TextNegativeHuge is -1 with
    // 400 zeros and a trailing x, and the texts 1e400 and 1e-400 lie outside what a double can
    // hold.
    const Dictionary stored = {
        {"TextYES", "YES"},  {"Textyes", "yes"},   {"TextNO", "NO"},     {"TextTrue", "true"},
        {"TextFalse", "false"}, {"TextOne", "1"},  {"TextZero", "0"},    {"TextReal", " 12.75"},
        {"TextJunk", "abc"}, {"Real", 3.7},        {"NegativeReal", -3.7}, {"Huge", 1e300},
        {"Integer", 42},     {"BoolYES", true},    {"BoolNO", false},    {"Array", Array{1}},
        {"TextHuge", "1e400"}, {"TextNegativeHuge", " -1" + std::string(400, '0') + "x"}, {"TextTiny", "1e-400"},
    };
    for (const auto& [key, value] : stored) defaults.setObject(value, key);
    constexpr double kInfinity = std::numeric_limits<double>::infinity();

    // The three readings of one value are independent: "YES" is true but 0 as a number. Fractions
    // are cut towards zero, so -3.7 gives -3. What is too large stops at the limits of int64, so
    // 1e300 gives the maximum. "1e-400" underflows to 0 as a number yet is true, because its first
    // digit is 1.
    const struct {
        const char* key;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    } cases[] = {
        {"TextYES", true, 0, 0, "YES"},
        {"Textyes", true, 0, 0, "yes"},
        {"TextNO", false, 0, 0, "NO"},
        {"TextTrue", true, 0, 0, "true"},
        {"TextFalse", false, 0, 0, "false"},
        {"TextOne", true, 1, 1, "1"},
        {"TextZero", false, 0, 0, "0"},
        {"TextReal", true, 12, 12.75, " 12.75"},
        {"TextJunk", false, 0, 0, "abc"},
        {"Real", true, 3, 3.7, "3.7"},
        {"NegativeReal", true, -3, -3.7, "-3.7"},
        {"Huge", true, std::numeric_limits<std::int64_t>::max(), 1e300, "1e+300"},
        {"Integer", true, 42, 42, "42"},
        {"BoolYES", true, 1, 1, "1"},
        {"BoolNO", false, 0, 0, "0"},
        {"TextHuge", true, std::numeric_limits<std::int64_t>::max(), kInfinity, "1e400"},
        {"TextNegativeHuge", true, std::numeric_limits<std::int64_t>::min(), -kInfinity,
         " -1" + std::string(400, '0') + "x"},
        {"TextTiny", true, 0, 0, "1e-400"},
        {"Array", false, 0, 0, std::nullopt},
        {"Absent", false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaults.boolForKey(c.key), c.asBool);
        EXPECT_EQ(defaults.integerForKey(c.key), c.asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey(c.key), c.asDouble);
        // Numbers and booleans are given as text, true as "1", but an array has no text form and
        // reads like an absent key.
        EXPECT_EQ(defaults.stringForKey(c.key), c.asString);
    }
    EXPECT_TRUE(defaults.objectForKey("Absent").isNil());
    EXPECT_FALSE(defaults.arrayForKey("Absent"));
    // Unlike the scalar reads, the reads for arrays, dictionaries and data convert nothing: a
    // value of another type counts as missing.
    EXPECT_FALSE(defaults.arrayForKey("Integer"));
    EXPECT_EQ(defaults.arrayForKey("Array"), Array{1});
    EXPECT_FALSE(defaults.dictionaryForKey("Array"));
    EXPECT_FALSE(defaults.dataForKey("TextYES"));
    // Stored as a float and read back as an integer, as code that disagrees on the type of a
    // setting would do.
    defaults.setFloat(130.0f, "SampleFrequency");
    EXPECT_EQ(defaults.integerForKey("SampleFrequency"), 130);
    EXPECT_FLOAT_EQ(defaults.floatForKey("SampleFrequency"), 130.0f);
}

// Past leading white space, one sign and any zeros, the first character decides: Y, y, T, t or
// a digit 1-9 is YES, whatever follows; the same for the stored text and the text's own value.
TEST_F(UserDefaultsTest, TextReadsAsYesOrNoByItsFirstSign) {
    // In " \t\n+007" the space, the sign and two zeros are passed over and 7 decides. In "0.9" the
    // point decides, in "0x1" the x, and in "+-1" the second sign, since only one is skipped. The
    // no-break space and the ideographic space count as white space too.
    const struct {
        const char* text;
        bool yes;
    } cases[] = {
        {"YES", true},         {"yes please", true}, {"y", true},        {"T", true},
        {"true", true},        {"tRUE", true},       {"1", true},        {"9lives", true},
        {" \t\n+007", true},   {"-3", true},         {"1e-400", true},   {"\u00a0\u3000Yes", true},
        {"NO", false},         {"false", false},     {"no thanks", false}, {"0", false},
        {"000", false},        {"-0", false},        {"0.9", false},     {"+-1", false},
        {"--1", false},        {"0x1", false},       {"abc", false},     {"", false},
        {"   ", false},        {"\u00e9", false},
    };
    UserDefaults defaults = UserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        defaults.setObject(c.text, "Switch");
        EXPECT_EQ(defaults.boolForKey("Switch"), c.yes);
        // Text is never the fallback: it answers for itself.
        EXPECT_EQ(Value(c.text).boolValue(!c.yes), c.yes);
    }
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerOnlyForAbsentKeysAndAreNeverWritten) {
    UserDefaults defaults = UserDefaults::standardUserDefaults();
    defaults.registerDefaults({{"SoundOn", true}, {"StylusMinPressure", 15}});
    EXPECT_TRUE(defaults.boolForKey("SoundOn"));

    defaults.setBool(false, "SoundOn");
    EXPECT_FALSE(defaults.boolForKey("SoundOn"));
    // Another handle of the same store sees the change before any synchronize.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey("SoundOn"));
    ASSERT_TRUE(defaults.synchronize());
    // StylusMinPressure is missing from the file because it was only registered. Writing it would
    // freeze today's default as if the user had chosen it.
    EXPECT_EQ(fileContents(defaults), (Dictionary{{"SoundOn", false}}));
    // The representation merges both layers, and the value set by the user wins over the
    // registered one.
    EXPECT_EQ(defaults.dictionaryRepresentation(), (Dictionary{{"SoundOn", false}, {"StylusMinPressure", 15}}));

    defaults.removeObjectForKey("SoundOn");
    // Removing the user's value uncovers the registered default again, so the answer turns back to
    // true.
    EXPECT_TRUE(defaults.boolForKey("SoundOn"));
    defaults.setObject(Value(), "StylusMinPressure"); // nil removes; the default shows through
    EXPECT_EQ(defaults.integerForKey("StylusMinPressure"), 15);
    ASSERT_TRUE(defaults.synchronize());
    // With the last value removed the file stays and holds an empty dictionary; a deleted file
    // would give nullopt here.
    EXPECT_EQ(fileContents(defaults), Dictionary{});
}

TEST_F(UserDefaultsTest, StoresLiveUnderTheHomeAsBinaryPlists) {
    UserDefaults standard = UserDefaults::standardUserDefaults();
    UserDefaults group(UserDefaults::kAppGroupSuiteName);
    EXPECT_EQ(standard.path(), home_.path() + "/Library/Preferences/com.halvenworks.trevlin.plist");
    EXPECT_EQ(group.path(), home_.path() + "/AppGroup/group.com.halvenworks.shareddefaults/Library/Preferences/"
                                           "group.com.halvenworks.shareddefaults.plist");
    // Naming the default bundle identifier leads to the same file as the standard store, not to a
    // second one beside it.
    EXPECT_EQ(UserDefaults(UserDefaults::kDefaultBundleIdentifier).path(), standard.path());

    group.setObject("10.0.0.2", "UseIP");
    EXPECT_FALSE(FileUtil::fileExists(group.path())); // nothing is written before synchronize
    ASSERT_TRUE(group.synchronize());
    // Filled in by fileContents; the braces give it a defined value even if the read fails before
    // setting it.
    Plist::Format format{};
    EXPECT_EQ(fileContents(group, &format), (Dictionary{{"UseIP", "10.0.0.2"}}));
    EXPECT_EQ(format, Plist::Format::Binary);
    EXPECT_FALSE(standard.stringForKey("UseIP"));

    // The suite name becomes a file name, so a slash could lead out of the preferences folder and
    // an empty name would leave only the extension. Construction throws before any path is used.
    for (const char* bad : {"../escape", "a/b", ""}) EXPECT_THROW(UserDefaults{bad}, Exception) << bad;
    // A property list has no nil, so an array holding one is refused when it is set, not later at
    // the write, and the key stays unset.
    EXPECT_THROW(standard.setObject(Array{1, Value()}, "Broken"), Exception);
    EXPECT_TRUE(standard.objectForKey("Broken").isNil());
}

TEST_F(UserDefaultsTest, ABatchHoldsWritesUntilTheLastOneCloses) {
    UserDefaults standard = UserDefaults::standardUserDefaults();
    UserDefaults group(UserDefaults::kAppGroupSuiteName);
    {
        // The batch needs a name: an unnamed temporary would end with this statement and hold
        // nothing back.
        const UserDefaults::SynchronizeBatch outer;
        {
            const UserDefaults::SynchronizeBatch inner;
            standard.setObject("YES", "HasRun");
            // Inside a batch, true means that the request was taken, not that a file exists, as
            // the checks below show.
            EXPECT_TRUE(standard.synchronize());
            group.setObject("10.0.0.2", "UseIP");
            EXPECT_TRUE(group.synchronize());
        }
        standard.setInteger(3, "SampleFrequency");
        EXPECT_TRUE(standard.synchronize());
        // The inner batch has closed by now. Writes wait for the outermost one, so there is still
        // no file for either store.
        EXPECT_FALSE(FileUtil::fileExists(standard.path()));
        EXPECT_FALSE(FileUtil::fileExists(group.path()));
        EXPECT_EQ(standard.integerForKey("SampleFrequency"), 3);  // reads see the changes at once
    }
    // Closing the outer batch wrote both stores without another call, including the change made
    // after the inner batch had ended.
    EXPECT_EQ(fileContents(standard), (Dictionary{{"HasRun", "YES"}, {"SampleFrequency", 3}}));
    EXPECT_EQ(fileContents(group), (Dictionary{{"UseIP", "10.0.0.2"}}));

    standard.setBool(true, "TapClickOn");
    ASSERT_TRUE(standard.synchronize());  // no batch open: written at once
    EXPECT_EQ(fileContents(standard)->at("TapClickOn"), Value(true));
}

// Every write is a new file put in place, so the inode tells whether one happened.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    // 0 stands for a missing file, so the caller must rule it out before comparing two results.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(UserDefaultsTest, ValuesSetAsTheyWereLeaveTheFileAlone) {
    UserDefaults standard = UserDefaults::standardUserDefaults();
    standard.setObject("YES", "HasRun");
    standard.setInteger(130, "SampleFrequency");
    ASSERT_TRUE(standard.synchronize());
    // The old file still exists while its replacement is being made, so the two cannot have the
    // same inode number.
    const ino_t written = inodeOf(standard.path());
    ASSERT_NE(written, 0u);

    standard.setObject("YES", "HasRun");
    standard.setInteger(130, "SampleFrequency");
    // Removing a key that was never there changes nothing and must not cause a write either.
    standard.removeObjectForKey("NeverSet");
    ASSERT_TRUE(standard.synchronize());
    EXPECT_EQ(inodeOf(standard.path()), written);

    standard.setInteger(70, "SampleFrequency");
    ASSERT_TRUE(standard.synchronize());
    EXPECT_NE(inodeOf(standard.path()), written);
    EXPECT_EQ(fileContents(standard), (Dictionary{{"HasRun", "YES"}, {"SampleFrequency", 70}}));
}

TEST_F(UserDefaultsTest, ReadersNeverSeeAPartialFile) {
    UserDefaults defaults("com.halvenworks.stress");
    // These are shared by the reader thread and this one, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> complete{0}, broken{0};
    // The reader works on the file alone, as a separate program would, so only the way the file is
    // replaced can protect it from seeing half of one.
    std::thread reader([&] {
        while (!done.load()) {
            auto bytes = FileUtil::readFile(defaults.path());
            if (!bytes) continue; // not written yet
            auto value = Plist::propertyListWithData(*bytes);
            (value && value->asDictionary() ? complete : broken)++;
        }
    });
    Array growing;
    growing.reserve(150);
    for (int i = 0; i < 150; ++i) {
        // Each round adds 200 equal letters, so the file keeps growing to 30000 characters and
        // more, and the letter changes from entry to entry: 'a' for 0, 'b' for 1 and again for 27.
        growing.emplace_back(std::string(200, static_cast<char>('a' + i % 26)));
        defaults.setObject(growing, "History");
        ASSERT_TRUE(defaults.synchronize());
    }
    // Must come before the join, since the reader loops until it sees this.
    done = true;
    reader.join();
    EXPECT_EQ(broken.load(), 0);
    // Guards against an empty success: with no complete file ever read, the absence of broken ones
    // would mean nothing.
    EXPECT_GT(complete.load(), 0);
    EXPECT_EQ(fileContents(defaults)->at("History"), Value(growing));
    // Only the store and its lock file: no temporary file is left behind.
    const std::string dir = Directories::preferencesDirectory();
    EXPECT_EQ(FileUtil::contentsOfDirectory(dir),
              (std::vector<std::string>{"com.halvenworks.stress.plist", "com.halvenworks.stress.plist.lock"}));
}

// The widget's side of the next test: runs only as the child that test starts.
TEST(UserDefaultsChildProcess, WidgetWritesTheSharedSuite) {
    const char* home = std::getenv(kChildHomeVariable);
    if (!home) GTEST_SKIP() << "runs only as a child of AppAndWidgetSeeEachOthersSynchronize";
    Directories::setHome(home);
    UserDefaults shared(UserDefaults::kAppGroupSuiteName);
    // The child checks what the parent had synchronized before starting it; a failed expectation
    // gives the process a non-zero status, which the parent tests.
    EXPECT_EQ(shared.stringForKey("UseIP"), "10.0.0.2");
    // The app stored the port as text, and the typed read turns it into a number.
    EXPECT_EQ(shared.integerForKey("UsePort"), 5505);
    EXPECT_FALSE(shared.stringForKey("Pending")); // the app has not synchronized it
    // The app holds an unsynchronized value for this same key, so the two processes are set up to
    // conflict.
    shared.setObject("Spotify", "LastMediaAppName");
    shared.setObject("widget", "FromWidget");
    // A removal has to travel to the other process just as a new value does.
    shared.removeObjectForKey("UsePort");
    EXPECT_TRUE(shared.synchronize());
}

TEST_F(UserDefaultsTest, AppAndWidgetSeeEachOthersSynchronize) {
    UserDefaults shared(UserDefaults::kAppGroupSuiteName);
    shared.setObject("10.0.0.2", "UseIP");
    shared.setObject("5505", "UsePort");
    ASSERT_TRUE(shared.synchronize());
    // Set after synchronize, so it exists only in this process's memory while the child runs.
    shared.setObject("parent", "Pending");
    shared.setObject("iTunes", "LastMediaAppName"); // unsynchronized: must win over the widget's

    const int status = test::runCommand(
        {"/proc/self/exe", "--gtest_filter=UserDefaultsChildProcess.WidgetWritesTheSharedSuite"},
        {std::string(kChildHomeVariable) + "=" + home_.path()});
    ASSERT_EQ(status, 0);

    EXPECT_FALSE(shared.stringForKey("FromWidget")); // taken up only by synchronize
    // Does two things: it takes up what the widget left in the file, then lays this process's own
    // pending changes over it and writes the result.
    ASSERT_TRUE(shared.synchronize());
    EXPECT_EQ(shared.stringForKey("FromWidget"), "widget");
    // The app had no pending change for this key, so the widget's removal stands; writing back the
    // app's older copy would have revived it.
    EXPECT_FALSE(shared.stringForKey("UsePort"));
    EXPECT_EQ(shared.stringForKey("LastMediaAppName"), "iTunes");
    const Dictionary expected = {{"UseIP", "10.0.0.2"}, {"Pending", "parent"},
                                 {"LastMediaAppName", "iTunes"}, {"FromWidget", "widget"}};
    EXPECT_EQ(fileContents(shared), expected);
    // No defaults are registered here, so the merged view equals the file.
    EXPECT_EQ(shared.dictionaryRepresentation(), expected);
}

} // namespace
} // namespace pf
