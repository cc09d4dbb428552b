/*
 * Checks which picture the icon controller picks from a bundle, and what it says about it. Each
 * case writes PNG files into a temporary folder, installs a main bundle with that folder and an
 * info dictionary, and then asks for the icon. The result is judged by its pixel size, its
 * prerendered flag, its hash and the debug lines logged on the way. The main bundle is global, so
 * it is put back to null after use.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Faultline/FLAppIconController.h"
#include "Faultline/FLDebugLog.h"
#include "platform/image/Image.h"
#include "platform/values/Crypto.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace faultline {
namespace {

struct IconCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores but no
    // spaces.
    const char* name;
    pf::Dictionary info;
    // File name and its size in pixels.
    std::vector<std::pair<std::string, int>> files;
    int expectedPixels;  // 0: no icon
    bool prerendered;
    const char* malformedField = nullptr;  // the field a debug line calls malformed
};

// Builds the nested form of the icon entry: a dictionary under the primary icon key, holding the
// file names and the prerendered flag side by side.
pf::Dictionary primaryIcons(pf::Array names, bool prerendered = false) {
    return {{pf::Bundle::kPrimaryIconKey,
             pf::Dictionary{{pf::Bundle::kIconFilesKey, std::move(names)}, {"UIPrerenderedIcon", prerendered}}}};
}

class FLAppIconControllerTest : public ::testing::TestWithParam<IconCase> {
protected:
    // Must come before the icon is asked for, since the malformed-field check reads lines logged
    // in debug mode.
    void SetUp() override { flSetDebugMode(true); }
    void TearDown() override {
        flSetDebugMode(false);
        pf::Bundle::setMainBundle(nullptr);
    }
    pf::test::TempHome home_;
    pf::test::LogCapture log_;
};

TEST_P(FLAppIconControllerTest, LargestPictureWithinTheLimitIsChosen) {
    for (const auto& [file, pixels] : GetParam().files) {
        pf::test::writePng(home_.path(), file, *pf::test::solidImage(pixels, pixels, {200, 10, 10, 255}));
    }
    pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(home_.path(), GetParam().info));
    FLAppIconController controller;
    const auto icon = controller.applicationIcon();
    // Taken after the icon was asked for, because the info dictionary has been read by then.
    const auto lines = log_.lines();
    const bool malformedLogged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // Cases that name no field stop here; building a string from the null pointer would be
        // undefined.
        return GetParam().malformedField &&
               line.find(std::string("Info.plist field ") + GetParam().malformedField + " appears malformed") !=
                   std::string::npos;
    });
    EXPECT_EQ(malformedLogged, GetParam().malformedField != nullptr);
    if (GetParam().expectedPixels == 0) {
        EXPECT_FALSE(icon);
        return;
    }
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), GetParam().expectedPixels);
    EXPECT_EQ(icon->height(), GetParam().expectedPixels);
    EXPECT_EQ(icon->prerendered(), GetParam().prerendered);
    // The hash is of the bytes that are sent.
    EXPECT_EQ(icon->dataHash(), pf::hexDigest(pf::DigestAlgorithm::SHA1, icon->data()));
    // Decoding the bytes again shows that they are a readable picture of the stated size, not just
    // data with a matching hash.
    const auto sent = pf::Image::fromData(icon->data());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->pixelWidth(), GetParam().expectedPixels);
}

// The expected sizes show the order of choice. A picture of 152 pixels is accepted and one of 180
// is refused, even when nothing else is there. A malformed entry is logged and passed over, though
// the file it names exists: "NotAnArray.png" with 100 pixels loses to "One.png" with 60. With an
// empty dictionary the conventional file names are tried, and 144 beats 57.
INSTANTIATE_TEST_SUITE_P(
    Sources, FLAppIconControllerTest,
    ::testing::Values(
        // A name without extension brings its scale-2 and iPad variants: 76 points at scale 2.
        IconCase{"VariantsOfOneName",
                 {{pf::Bundle::kIconsKey, primaryIcons({"AppIcon"}, true)}},
                 {{"AppIcon.png", 57}, {"AppIcon@2x.png", 114}, {"AppIcon@2x~ipad.png", 152}},
                 152,
                 true},
        IconCase{"LargerThanTheLimitIsRefused",
                 {{pf::Bundle::kIconsKey, primaryIcons({"Big.png", "Small.png"})}},
                 {{"Big.png", 180}, {"Small.png", 120}},
                 120,
                 false},
        IconCase{"OnlyTooLarge", {{pf::Bundle::kIconFilesKey, pf::Array{"Big.png"}}}, {{"Big.png", 180}}, 0, false},
        IconCase{"MalformedFilesFallBackToTheSingleName",
                 {{pf::Bundle::kIconFilesKey, "NotAnArray.png"}, {pf::Bundle::kIconFileKey, "One"}},
                 {{"NotAnArray.png", 100}, {"One.png", 60}},
                 60,
                 false,
                 pf::Bundle::kIconFilesKey},
        IconCase{"PrimaryIconNotADictionary",
                 {{pf::Bundle::kIconsKey, pf::Dictionary{{pf::Bundle::kPrimaryIconKey, "AppIcon"}}},
                  {pf::Bundle::kIconFilesKey, pf::Array{"Files"}}},
                 {{"AppIcon.png", 100}, {"Files.png", 50}},
                 50,
                 false,
                 pf::Bundle::kPrimaryIconKey},
        IconCase{"ConventionalNames", {}, {{"Icon.png", 57}, {"Icon-72@2x.png", 144}}, 144, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Between pictures of equal area the first met (names in order) stays.
TEST(FLAppIconControllerTieTest, FirstOfEqualAreasStays) {
    pf::test::TempHome home;
    pf::test::writePng(home.path(), "A.png", *pf::test::solidImage(100, 100, {200, 10, 10, 255}));
    // 50 by 200 is 10000 pixels, the same area as 100 by 100, so size cannot decide between the
    // two.
    pf::test::writePng(home.path(), "B.png", *pf::test::solidImage(50, 200, {10, 10, 200, 255}));
    // B is listed first on purpose: A still wins, because the names are gone through in sorted
    // order and not as the array gives them.
    pf::Bundle::setMainBundle(
        std::make_shared<pf::Bundle>(home.path(), pf::Dictionary{{pf::Bundle::kIconFilesKey, pf::Array{"B.png", "A.png"}}}));
    FLAppIconController controller;
    const auto icon = controller.applicationIcon();
    // Done before the assertions, since a failed ASSERT leaves the function at once and would
    // leave this bundle installed.
    pf::Bundle::setMainBundle(nullptr);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 100);
    const auto sent = pf::Image::fromData(icon->data());
    ASSERT_TRUE(sent);
    // The red of A.png confirms the choice from the sent bytes, apart from the reported width.
    EXPECT_EQ(sent->pixelAt(0, 0).r, 200);
}

TEST(FLAppIconControllerNamesTest, OnlyNamesWithoutPngExtensionGetVariants) {
    // "A" grows into four names, and its duplicate adds nothing because the result is a set.
    // "B.PNG" stays as it is, so the extension is recognised whatever its case.
    EXPECT_EQ(FLAppIconController::iconNameSetWithAlternateNamesAddedToIconNameSet({"A", "B.PNG", "A"}),
              (std::set<std::string>{"A", "A@2x", "A@2x~ipad", "A~ipad", "B.PNG"}));
}

} // namespace
} // namespace faultline
