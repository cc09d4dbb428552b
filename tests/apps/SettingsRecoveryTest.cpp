// trevlin and corvane-widget started over settings a broken disk or a killed process left:
// each starts with its defaults, says so once on standard error, and leaves a sound store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FullDisk.h"
#include "tests/support/NestedPlist.h"
#include "tests/support/RememberNobody.h"
#include "tests/support/TempHome.h"

namespace {

using pf::test::ChildProcess;
using namespace std::chrono_literals;

// What one finished run left behind. In `run`, "<no end>" stands for a stream that did not end in
// time and -1 for a missing exit status, so neither can pass for a success.
struct Outcome {
    std::string out, err;
    int status = -1;
};

// Steps one character past each match, so overlapping matches count too: "aa" in "aaa" gives 2.
// The tests compare with exactly 1 to catch a message that is repeated as well as one that is
// absent.
std::size_t count(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

class SettingsRecoveryTest : public testing::Test {
protected:
    std::string appStore() const { return home.path() + "/Library/Preferences/com.halvenworks.trevlin.plist"; }
    // The suite name occurs twice in the path, as the group's directory and as the file's base
    // name.
    std::string groupStore() const {
        const std::string suite = pf::UserDefaults::kAppGroupSuiteName;
        return home.path() + "/AppGroup/" + suite + "/Library/Preferences/" + suite + ".plist";
    }
    // Every call rewrites the same script file and uses the fixture's home, so a second program
    // run in one test meets the stores the first one left.
    Outcome run(const std::string& program, const std::string& script) {
        const std::string path = home.path() + "/start.script";
        std::ofstream(path) << script;
        ChildProcess child({program, "--home", home.path(), "--script", path}, ChildProcess::Output::Capture,
                           ChildProcess::Output::Capture);
        Outcome result;
        // Output is read to its end before the exit is awaited, as a child still blocked on
        // writing could not exit.
        result.out = child.readToEnd(ChildProcess::Stream::Out, 60s).value_or("<no end>");
        result.err = child.readToEnd(ChildProcess::Stream::Err, 10s).value_or("<no end>");
        result.status = child.waitForExit(10s).value_or(-1);
        return result;
    }
    Outcome runApp() { return run(TREVLIN_APP, "find class TrackpadView\n"); }
    // The defaults the app writes at start, read back as any other reader would.
    std::optional<pf::Dictionary> storedSettings() const {
        // Gives nullopt for a file that cannot be read, bytes that do not parse and a top value
        // that is no dictionary. The dictionary is returned by value because `value` ends with
        // this call.
        auto bytes = pf::FileUtil::readFile(appStore());
        if (!bytes) return std::nullopt;
        auto value = pf::Plist::propertyListWithData(*bytes);
        if (!value || !value->asDictionary()) return std::nullopt;
        return *value->asDictionary();
    }

    pf::test::TempHome home;
};

// `path` needs a slash: what precedes the last one is created as the directory. A failed ASSERT
// here leaves only this function, and the caller carries on.
void writeBytes(const std::string& path, const pf::Data& bytes) {
    ASSERT_TRUE(pf::FileUtil::createDirectory(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(pf::FileUtil::writeAtomically(path, bytes));
}

TEST_F(SettingsRecoveryTest, BothProgramsStartFromDefaultsOverAnUnreadableSettingsFile) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"XML 200000 levels deep", [](const std::string& p) { writeBytes(p, pf::test::nestedXmlPlist(200000)); }},
        {"binary 200000 levels deep", [](const std::string& p) { writeBytes(p, pf::test::nestedBinaryPlist(200000)); }},
        {"symlink to /dev/zero",
         [](const std::string& p) {
             // The empty file is written only to get the parent directories made. It must go
             // again, since symlink fails on a name that exists.
             writeBytes(p, {});
             ASSERT_EQ(::unlink(p.c_str()), 0);
             // Reading this device never reaches an end, so a program that reads its settings to
             // the end would not get past it.
             ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0);
         }},
        {"FIFO", [](const std::string& p) {
             // Opening a FIFO to read normally blocks until a writer comes, and none does here: a
             // plain open would hang the start.
             writeBytes(p, {});
             ASSERT_EQ(::unlink(p.c_str()), 0);
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((appStore() + ".unreadable").c_str());
        ::unlink((groupStore() + ".unreadable").c_str());
        // Both stores are broken before either program runs, since the app may open the shared one
        // as well.
        c.make(appStore());
        c.make(groupStore());

        const Outcome app = runApp();
        EXPECT_EQ(app.status, 0) << app.out << app.err;
        EXPECT_EQ(count(app.err, "moved unreadable " + appStore()), 1u) << app.err;
        // A store still unreadable would give nullopt here, so this shows that a new one was
        // written in its place.
        const auto settings = storedSettings();
        ASSERT_TRUE(settings) << app.err;
        EXPECT_EQ(settings->at("TapClickOn"), pf::Value(true));
        EXPECT_EQ(settings->at("StylusMinPressure"), pf::Value(15));

        // The shared store is the widget's, but the app may open it first: whichever does moves
        // it aside, once.
        const Outcome widget = run(TREVLIN_WIDGET, "await status No local network\n");
        EXPECT_EQ(widget.status, 0) << widget.out << widget.err;
        EXPECT_EQ(count(app.err + widget.err, "moved unreadable " + groupStore()), 1u) << app.err << widget.err;
    }
}

TEST_F(SettingsRecoveryTest, TheAppRemovesWhatKilledWritesLeftAndKeepsTheSettings) {
    // TapClickOn is left out on purpose: its value at the end can then only come from the app,
    // while SoundOn must keep the false stored here.
    const pf::Dictionary stored{{"SoundOn", false}, {trevlin::ClientSettings::kComputerName, pf::test::nobodysComputer()}};
    writeBytes(appStore(), *pf::Plist::dataWithPropertyList(stored, pf::Plist::Format::Binary));
    // The names a killed writer's temporary files have: the store's name behind a dot, and six
    // random letters and digits.
    const std::string dir = home.path() + "/Library/Preferences/";
    for (const char* name : {".com.halvenworks.trevlin.plist.a1B2c3", ".com.halvenworks.trevlin.plist.ZZZZZZ"})
        writeBytes(dir + name, pf::dataFromString("bplist00 half"));
    // Lacks the store's name as a prefix, so the clean-up must pass it over.
    writeBytes(dir + "unrelated.txt", pf::dataFromString("stays"));

    const Outcome app = runApp();
    EXPECT_EQ(app.status, 0) << app.out << app.err;
    EXPECT_EQ(count(app.err, "removed 2 temporary files"), 1u) << app.err;
    const auto names = pf::FileUtil::contentsOfDirectory(dir);
    ASSERT_TRUE(names);
    // The leading dot keeps the store itself from matching, and the check also covers temporary
    // files this run may have added.
    for (const auto& name : *names) EXPECT_FALSE(name.starts_with(".com.halvenworks.trevlin.plist.")) << name;
    EXPECT_TRUE(pf::FileUtil::fileExists(dir + "unrelated.txt"));
    const auto settings = storedSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->at("SoundOn"), pf::Value(false));
    EXPECT_EQ(settings->at("TapClickOn"), pf::Value(true));
}

TEST_F(SettingsRecoveryTest, TheAppStartsOnAFullDiskAndSaysOnceThatItsSettingsAreNotWritten) {
    const std::string dir = home.path() + "/Library/Preferences";
    // The directory has to exist before the full disk is set up on it.
    ASSERT_TRUE(pf::FileUtil::createDirectory(dir));
    pf::test::FullDisk disk(dir);
    if (!disk.mounted()) GTEST_SKIP() << "needs the test network's mount namespace: " << disk.problem();
    const Outcome app = runApp();
    EXPECT_EQ(app.status, 0) << app.out << app.err;
    EXPECT_NE(app.out.find("TrackpadView"), std::string::npos) << app.out;
    // The failure and its cause are counted separately, so a second report of either one fails the
    // test.
    EXPECT_EQ(count(app.err, "could not synchronize"), 1u) << app.err;
    EXPECT_EQ(count(app.err, "com.halvenworks.trevlin.plist: No space left on device"), 1u) << app.err;
}

} // namespace
