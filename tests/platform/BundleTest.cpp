// The app's bundle facts: the values shipped in resources/, a home's override of Info keys,
// and the main bundle as a seam.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/device/Bundle.h"
#include "platform/image/Image.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

// Creates the missing parent directories first, since opening a stream does not. The temporary
// stream is closed at the end of its statement, so the bytes are in the file when this returns.
void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns a string so that a case table can hold real property lists beside arbitrary text.
std::string xmlPlist(const Value& value) {
    const auto bytes = Plist::dataWithPropertyList(value, Plist::Format::XML);
    return std::string(bytes->begin(), bytes->end());
}

std::string overridePath(const std::string& home) {
    return home + "/Library/Preferences/" + Bundle::kOverrideFileName;
}

// Gives each test its own home, so an override file written by one test is not seen by the next.
// Members are destroyed in reverse order, the home before the environment setting.
class BundleTest : public testing::Test {
protected:
    test::ScopedEnv resources{"TREVLIN_RESOURCES", nullptr};
    test::TempHome home;
};

TEST_F(BundleTest, MainBundleCarriesTheAppsOwnFacts) {
    const auto bundle = Bundle::mainBundle();

    EXPECT_EQ(bundle->bundleIdentifier(), UserDefaults::kDefaultBundleIdentifier);
    EXPECT_EQ(bundle->displayName(), "Trevlin");
    EXPECT_EQ(bundle->version(), "1.0");
    EXPECT_EQ(bundle->build(), "1.0.0");
    EXPECT_EQ(bundle->bundlePath(), Image::resourcesDirectory().string());
    // The shipped Info has no such key, which lets the override test below tell an added key from
    // a replaced one.
    EXPECT_TRUE(bundle->objectForInfoDictionaryKey("FaultlineAPIEndpoint").isNil());

    // Every icon the Info dictionary names exists in one of its variants, at the size its
    // name promises (points times the scale).
    ASSERT_EQ(bundle->iconFiles(), (std::vector<std::string>{"AppIcon60x60", "AppIcon76x76"}));
    // The dictionary gives base names, while the files carry a scale and device suffix: 60 points
    // at @2x is 120 pixels, and 76 at @2x is 152.
    const struct {
        const char* file;
        int pixels;
    } icons[] = {{"AppIcon60x60@2x.png", 120}, {"AppIcon76x76@2x~ipad.png", 152}};
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.file);
        const auto path = bundle->pathForResource(icon.file);
        // ASSERT rather than EXPECT, because the path is dereferenced on the next line.
        ASSERT_TRUE(path);
        const auto image = Image::fromData(*FileUtil::readFile(*path));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), icon.pixels);
        EXPECT_EQ(image->pixelHeight(), icon.pixels);
    }
}

TEST_F(BundleTest, TheHomesOverrideReplacesInfoKeysAndFollowsTheHome) {
    // One key is new to the bundle and the other replaces a shipped value, so both ways of merging
    // are covered. The identifier and icons checked below are in neither and must come through
    // unchanged.
    writeFile(overridePath(home.path()),
              xmlPlist(Dictionary{{"FaultlineAPIEndpoint", "https://127.0.0.1:4443/"},
                                  {"CFBundleVersion", "7.7.7"}}));

    const auto overridden = Bundle::mainBundle();
    EXPECT_EQ(*overridden->objectForInfoDictionaryKey("FaultlineAPIEndpoint").asString(), "https://127.0.0.1:4443/");
    EXPECT_EQ(overridden->build(), "7.7.7");
    EXPECT_EQ(overridden->bundleIdentifier(), UserDefaults::kDefaultBundleIdentifier);
    EXPECT_EQ(overridden->iconFiles().size(), 2u);

    // A second home without an override file, created while the first still exists. The shipped
    // build returning shows that the override is looked up in the current home at this call, not
    // kept from the earlier one.
    test::TempHome other;
    const auto plain = Bundle::mainBundle();
    EXPECT_EQ(plain->build(), "1.0.0");
    EXPECT_TRUE(plain->objectForInfoDictionaryKey("FaultlineAPIEndpoint").isNil());
}

// Covers a well-formed property list whose root is an array instead of a dictionary, text that
// does not parse, and a file with no bytes. Each must leave the shipped build in place and log the
// override's file name.
TEST(BundleOverrideTest, AnOverrideThatCannotBeUsedLeavesTheBundlesValues) {
    test::ScopedEnv resources{"TREVLIN_RESOURCES", nullptr};
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"an array", xmlPlist(Array{Value("CFBundleVersion"), Value("9")})},
        {"not a property list", "CFBundleVersion = 9"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Home and log capture are made anew for each case, so neither a file nor a message from
        // an earlier case can satisfy this one.
        test::TempHome caseHome;
        writeFile(overridePath(caseHome.path()), c.bytes);
        test::LogCapture log;

        EXPECT_EQ(Bundle::mainBundle()->build(), "1.0.0");
        EXPECT_TRUE(log.contains(Bundle::kOverrideFileName));
    }
}

TEST_F(BundleTest, AFifoInPlaceOfTheOverrideIsNotWaitedFor) {
    const std::string path = overridePath(home.path());
    // Creates just the parent directory, because mkfifo has to make the last component itself and
    // fails if it exists.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    test::LogCapture log;
    // Runs on a thread of its own: a plain open of a FIFO for reading blocks until a writer
    // appears, which would hang the test instead of failing it.
    auto build = std::async(std::launch::async, [] { return Bundle::mainBundle()->build(); });
    // On a timeout the write end is opened briefly to release the blocked reader. Without that,
    // get(), and the future's destructor too, would wait forever for the thread.
    if (build.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // the end it waits for
        build.get();
        FAIL() << "the start waited for a writer of the FIFO";
    }
    // Reached only when the result came in time, since FAIL returns from the test; a future's
    // get() may be called just once.
    EXPECT_EQ(build.get(), "1.0.0");
    EXPECT_TRUE(log.contains(Bundle::kOverrideFileName));
}

TEST_F(BundleTest, ResourcesElsewhereMakeAnotherBundle) {
    const std::string dir = home.path() + "/other-resources";
    writeFile(dir + "/" + Bundle::kInfoFileName,
              xmlPlist(Dictionary{{"CFBundleIdentifier", "org.example.other"}, {"CFBundleName", "Other"}}));
    // Overrides the fixture's setting until the end of the test, then is undone first, being the
    // inner of the two.
    test::ScopedEnv elsewhere("TREVLIN_RESOURCES", dir.c_str());

    const auto bundle = Bundle::mainBundle();
    EXPECT_EQ(bundle->bundleIdentifier(), "org.example.other");
    EXPECT_EQ(bundle->bundlePath(), dir);
    // The other Info file has no version, and the result is empty rather than the app's "1.0":
    // values are not filled in from the shipped bundle.
    EXPECT_EQ(bundle->version(), "");
}

TEST_F(BundleTest, SetMainBundleIsASeamUntilCleared) {
    auto own = std::make_shared<const Bundle>(home.path(), Dictionary{{"CFBundleIdentifier", "test.bundle"}});
    Bundle::setMainBundle(own);
    // Compares the pointers, so the very object that was set must come back, not an equal copy.
    EXPECT_EQ(Bundle::mainBundle(), own);

    // The seam outlives the test, so it must be cleared here or later tests in this process would
    // get this bundle. The check above is an EXPECT, which lets a failure still reach this line.
    Bundle::setMainBundle(nullptr);
    EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), UserDefaults::kDefaultBundleIdentifier);
}

// In the lookup-order case the nested list gives A and B, the top-level list adds C.png, as its B
// is a repeat and its 5 is no string, and the single-file key adds D last. The malformed case puts
// a string where a dictionary or an array belongs, and an array where a string belongs.
TEST(BundleInfoTest, NamesAndIconsFromTheInfoDictionary) {
    const struct {
        const char* name;
        Dictionary info;
        std::string displayName;
        std::vector<std::string> icons;
    } cases[] = {
        {"display name wins over name", {{"CFBundleDisplayName", "Shown"}, {"CFBundleName", "Named"}}, "Shown", {}},
        {"name when no display name", {{"CFBundleName", "Named"}}, "Named", {}},
        {"a display name of the wrong type", {{"CFBundleDisplayName", 3}, {"CFBundleName", "Named"}}, "Named", {}},
        {"icons from every key, once each, in lookup order",
         {{"CFBundleIcons", Dictionary{{"CFBundlePrimaryIcon", Dictionary{{"CFBundleIconFiles", Array{Value("A"), Value("B")}}}}}},
          {"CFBundleIconFiles", Array{Value("B"), Value("C.png"), Value(5)}},
          {"CFBundleIconFile", "D"}},
         "",
         {"A", "B", "C.png", "D"}},
        {"malformed icon entries are skipped",
         {{"CFBundleIcons", Dictionary{{"CFBundlePrimaryIcon", "A"}}}, {"CFBundleIconFiles", "B"}, {"CFBundleIconFile", Array{}}},
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path need not exist, as names and icon lists come from the dictionary alone.
        const Bundle bundle("/nonexistent", c.info);
        EXPECT_EQ(bundle.displayName(), c.displayName);
        EXPECT_EQ(bundle.iconFiles(), c.icons);
    }
}

TEST(BundleInfoTest, ResourcePathsStayInsideTheBundle) {
    test::TempHome home;
    writeFile(home.path() + "/b/Icon.png", "x");
    // Placed beside the bundle directory so that "../secret" names a real file; its refusal then
    // cannot be put down to a missing file.
    writeFile(home.path() + "/secret", "x");
    std::filesystem::create_directories(home.path() + "/b/folder");
    const Bundle bundle(home.path() + "/b", {});

    EXPECT_EQ(bundle.pathForResource("Icon.png"), home.path() + "/b/Icon.png");
    // Besides the way out, these cover directories, which exist but are not files, the empty name,
    // and a name with nothing behind it.
    for (const char* name : {"../secret", "folder", ".", "..", "", "missing.png"}) {
        EXPECT_FALSE(bundle.pathForResource(name)) << name;
    }
}

} // namespace
} // namespace pf
