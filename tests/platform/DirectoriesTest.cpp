/*
 * Checks where the app's home folder is taken from, and that the standard folders below it exist
 * whenever they are asked for. The home is process-wide state, set by setHome, by configure from
 * the command line, or else by environment variables, so each test works under a TempHome and
 * changes variables through ScopedEnv. The later tests expect paths below TempHome's own path
 * without setting a home themselves.
 */
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "platform/storage/Directories.h"
#include "platform/values/Exception.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

using test::ScopedEnv;

TEST(DirectoriesTest, HomeComesFromOverrideThenEnvironment) {
    test::TempHome root; // everything created below lands here
    const std::string r = root.path();
    struct Case {
        const char* trevlinHome;
        const char* xdgDataHome;
        const char* expected; // relative to root
    };
    const Case cases[] = {
        {"explicit", "xdg", "explicit"},
        {nullptr, "xdg", "xdg/trevlin"},
        {nullptr, nullptr, "user/.local/share/trevlin"},
        {"", "", "user/.local/share/trevlin"},
    };
    for (const auto& c : cases) {
        // Null and "" both give an empty path here; the difference is kept below, where null is
        // passed on as nullptr and "" as an empty value. The last two rows expect the same
        // fallback from both.
        const std::string trevlin = c.trevlinHome && *c.trevlinHome ? r + "/" + c.trevlinHome : "";
        const std::string xdg = c.xdgDataHome && *c.xdgDataHome ? r + "/" + c.xdgDataHome : "";
        ScopedEnv a("TREVLIN_HOME", c.trevlinHome ? trevlin.c_str() : nullptr);
        ScopedEnv b("XDG_DATA_HOME", c.xdgDataHome ? xdg.c_str() : nullptr);
        ScopedEnv h("HOME", (r + "/user").c_str());
        // Clears the override that the previous row left behind, which would otherwise win over
        // this row's variables.
        Directories::setHome("");
        EXPECT_EQ(Directories::home(), r + "/" + c.expected);
        EXPECT_TRUE(FileUtil::isDirectory(r + "/" + c.expected));
        // The row's variables are still in place, so this shows the override beating them.
        Directories::setHome(r + "/override");
        EXPECT_EQ(Directories::home(), r + "/override");
    }
}

TEST(DirectoriesTest, CommandLineHomeOption) {
    test::TempHome root;
    const std::string spaced = root.path() + "/spaced";
    const char* separate[] = {"trevlin", "--verbose", "--home", spaced.c_str()};
    Directories::configure(4, separate);
    EXPECT_EQ(Directories::home(), spaced);

    const std::string joined = "--home=" + root.path() + "/joined";
    // "--homework" shares the prefix but is not the option. As the last argument it would also
    // catch a parser that took it for "--home" and looked for a value after it.
    const char* equals[] = {"trevlin", joined.c_str(), "--homework"};
    Directories::configure(3, equals);
    EXPECT_EQ(Directories::home(), root.path() + "/joined");
}

// Fixes the identifier, so that the call fits the table of functions without arguments below.
std::string groupContainer() {
    return Directories::containerForSecurityApplicationGroupIdentifier("group.com.halvenworks.shareddefaults");
}

// Callers write straight into the folder they are handed: one deleted while the app runs,
// alone or with the whole home, is there again at the next call.
TEST(DirectoriesTest, StandardFoldersAreThereOnEveryCall) {
    test::TempHome home;
    struct Case {
        std::string (*get)();
        const char* relative;
    };
    // Parents must come before their children: each row expects its folder to be absent at first,
    // and asking for Library/Caches also creates Library. Each row wipes the home and leaves only
    // its own folder for the next.
    const Case cases[] = {
        {&Directories::home, ""},
        {&Directories::documentsDirectory, "/Documents"},
        {&Directories::libraryDirectory, "/Library"},
        {&Directories::cachesDirectory, "/Library/Caches"},
        {&Directories::applicationSupportDirectory, "/Library/Application Support"},
        {&Directories::preferencesDirectory, "/Library/Preferences"},
        {&Directories::temporaryDirectory, "/tmp"},
        {&groupContainer, "/AppGroup/group.com.halvenworks.shareddefaults"},
    };
    for (const auto& c : cases) {
        const std::string expected = home.path() + c.relative;
        // The home itself is skipped, as it may exist already.
        if (*c.relative) {
            EXPECT_FALSE(FileUtil::fileExists(expected)) << c.relative;
        }
        EXPECT_EQ(c.get(), expected);
        EXPECT_TRUE(FileUtil::isDirectory(expected)) << c.relative;

        // ASSERT, because if the removal failed the checks after it would pass on the old folder.
        ASSERT_TRUE(FileUtil::removeItem(expected)) << c.relative;
        EXPECT_EQ(c.get(), expected);
        EXPECT_TRUE(FileUtil::isDirectory(expected)) << c.relative << " deleted by itself";
        EXPECT_TRUE(FileUtil::writeAtomically(c.get() + "/file", dataFromString("x"))) << c.relative;

        ASSERT_TRUE(FileUtil::removeItem(home.path())) << c.relative;
        // Here the whole chain has to come back, for Library/Caches the home, Library and Caches.
        EXPECT_EQ(c.get(), expected);
        EXPECT_TRUE(FileUtil::isDirectory(expected)) << c.relative << " deleted with the home";
    }
}

TEST(DirectoriesTest, AppGroupContainerIsPerGroupAndRefusesPathTricks) {
    test::TempHome home;
    const std::string container = groupContainer();
    EXPECT_EQ(container, home.path() + "/AppGroup/group.com.halvenworks.shareddefaults");
    // The identifier has to be a single folder name: empty, ".." and anything with a slash are
    // refused, even "a/b", which would stay inside AppGroup. Dots within a name are fine, as the
    // accepted identifier above shows.
    for (const char* bad : {"", "..", "../outside", "a/b"})
        EXPECT_THROW(Directories::containerForSecurityApplicationGroupIdentifier(bad), Exception) << bad;
}

} // namespace
} // namespace pf
