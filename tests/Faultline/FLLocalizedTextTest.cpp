/*
 * Checks which source supplies the texts a user sees in the crash prompt and the beta offer. Each
 * test installs a main bundle over a temporary directory, where a Faultline.strings file may
 * stand, then builds a settings or update object and compares its texts. The main bundle is state
 * shared by the whole process, so it has to be in place before the texts are looked up, and the
 * fixture clears it after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Faultline/FLBetaUpdate.h"
#include "Faultline/FLSettings.h"
#include "platform/device/Bundle.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "tests/support/TempHome.h"

namespace faultline {
namespace {

// A main bundle in a temporary directory, with the application's "Faultline" strings table
// when one is given.
class FLLocalizedTextTest : public ::testing::Test {
protected:
    // Runs before home_ is destroyed, so no main bundle is left pointing into a removed directory.
    void TearDown() override { pf::Bundle::setMainBundle(nullptr); }

    // With no table, nothing is written and nothing is removed: a strings file from an earlier
    // call stays, so a test that calls this repeatedly over one home has to delete the file
    // itself.
    void useBundle(const pf::Dictionary& info, const std::optional<pf::Dictionary>& table) {
        if (table) {
            const auto data = pf::Plist::dataWithPropertyList(*table, pf::Plist::Format::XML);
            // A failure here returns from this helper only: the bundle is then not installed, and
            // the calling test goes on with the failure recorded.
            ASSERT_TRUE(data && pf::FileUtil::writeAtomically(home_.path() + "/Faultline.strings", *data));
        }
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(home_.path(), info));
    }

    pf::test::TempHome home_;
    // Has to follow home_, since members are initialised in the order of declaration and this one
    // uses its path.
    FLUserDefaults defaults_{home_.path() + "/d", pf::UserDefaults::standardUserDefaults()};
};

// Each prompt text: the table's entry wins over the server's text, which wins over the
// built-in one.
TEST_F(FLLocalizedTextTest, PromptTextsPreferTheTableThenTheServer) {
    const struct {
        const char* localizationKey;
        const char* settingsKey;
        const char* builtIn;
        std::function<std::string(const FLSettings&)> text;
    } texts[] = {
        {"FaultlineCrashSubmissionPromptTitle", "title", "Send Crash Report?",
         [](const FLSettings& s) { return s.interactivePromptTitle(); }},
        {"FaultlineCrashSubmissionPromptMessage", "message",
         "Looks like we crashed! Please help us fix the problem by sending a crash report.",
         [](const FLSettings& s) { return s.interactivePromptMessage(); }},
        {"FaultlineCrashSubmissionSendTitle", "send_button_title", "Send",
         [](const FLSettings& s) { return s.interactivePromptSendTitle(); }},
        {"FaultlineCrashSubmissionAlwaysSendTitle", "always_send_button_title", "Always Send",
         [](const FLSettings& s) { return s.interactivePromptAlwaysSendTitle(); }},
        {"FaultlineCrashSubmissionCancelTitle", "cancel_button_title", "Don't Send",
         [](const FLSettings& s) { return s.interactivePromptCancelTitle(); }},
    };
    pf::Dictionary table{{"Unrelated", "x"}};
    // The title row gets "table title" here and "server title" from the server, so a wrong result
    // shows which source it came from.
    for (const auto& t : texts) table[t.localizationKey] = std::string("table ") + t.settingsKey;
    useBundle({}, table);

    for (const auto& t : texts) {
        const FLSettings server("", {{"prompt", pf::Dictionary{{t.settingsKey, std::string("server ") + t.settingsKey}}}},
                                "reports.example", defaults_);
        const FLSettings silent("", {}, "reports.example", defaults_);
        EXPECT_EQ(t.text(server), std::string("table ") + t.settingsKey);
        EXPECT_EQ(t.text(silent), std::string("table ") + t.settingsKey);
    }
    // The strings file is still on disk. What takes the table away is a bundle whose directory has
    // none.
    pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(home_.path() + "/elsewhere", pf::Dictionary{}));
    for (const auto& t : texts) {
        // Only this row's key is sent, so a getter that read another row's key would fall back to
        // its built-in text and fail.
        const FLSettings server("", {{"prompt", pf::Dictionary{{t.settingsKey, std::string("server ") + t.settingsKey}}}},
                                "reports.example", defaults_);
        const FLSettings silent("", {}, "reports.example", defaults_);
        EXPECT_EQ(t.text(server), std::string("server ") + t.settingsKey);
        EXPECT_EQ(t.text(silent), t.builtIn);
    }
}

// The offer's message names the application unless the table gives one, which is used as
// it stands.
TEST_F(FLLocalizedTextTest, BetaOfferTextsNameTheApplicationOrComeFromTheTable) {
    // The first four rows take away one source of the name at a time: display name, bundle name,
    // version, and finally nothing, which gives "0". The installed version is "7" and the offered
    // one "2", so a message with 7 in it took it from the bundle and not from the offer.
    const struct {
        const char* name;
        pf::Dictionary info;
        std::optional<pf::Dictionary> table;
        const char* message;
        const char* title;
        const char* install;
    } cases[] = {
        {"DisplayName",
         {{pf::Bundle::kDisplayNameKey, "Shown"}, {pf::Bundle::kNameKey, "Named"}, {pf::Bundle::kVersionKey, "7"}},
         std::nullopt, "A new version of Shown is available for testing.", "New Build Available", "Install"},
        {"Name", {{pf::Bundle::kNameKey, "Named"}, {pf::Bundle::kVersionKey, "7"}}, std::nullopt,
         "A new version of Named is available for testing.", "New Build Available", "Install"},
        {"Version", {{pf::Bundle::kVersionKey, "7"}}, std::nullopt, "A new version of 7 is available for testing.",
         "New Build Available", "Install"},
        {"Nothing", {}, std::nullopt, "A new version of 0 is available for testing.", "New Build Available", "Install"},
        {"Localised",
         {{pf::Bundle::kDisplayNameKey, "Shown"}},
         pf::Dictionary{{"FaultlineDistributionPromptMessage", "Neue Version %@"},
                        {"FaultlineDistributionPromptTitle", "Neu"},
                        {"FaultlineDistributionPromptInstallTitle", "Installieren"}},
         "Neue Version %@", "Neu", "Installieren"},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // The rows share one home, so a table left by one row would supply the texts of the next.
        std::filesystem::remove(home_.path() + "/Faultline.strings", ignored);
        useBundle(c.info, c.table);
        // Made after useBundle, because the texts depend on the bundle installed at the time.
        const FLBetaUpdate update = FLBetaUpdate::initWithDictionary({{"url", "https://r.example/b"}, {"version_string", "2"}});
        EXPECT_EQ(update.promptMessage, c.message) << c.name;
        EXPECT_EQ(update.promptTitle, c.title) << c.name;
        EXPECT_EQ(update.installLabel, c.install) << c.name;
        // No row's table has an entry for this label, so the built-in text is expected even in the
        // localised row.
        EXPECT_EQ(update.cancelLabel, "Cancel") << c.name;
        EXPECT_EQ(update.url, "https://r.example/b") << c.name;
        EXPECT_EQ(update.version, "2") << c.name;
    }
}

} // namespace
} // namespace faultline
