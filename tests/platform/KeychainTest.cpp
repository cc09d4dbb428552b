/*
 * Runs the keychain against a temporary home and checks both what get returns and what is left on
 * disk: file modes, the lock file, leftover copies and stores moved aside. Items are keyed by
 * service and account inside a group, and two Keychain objects of one group see each other's
 * changes. The closing tests cover which group names the constructor refuses and how the
 * application's own group is put together from bundle information.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/values/Exception.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/Keychain.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"
#include "platform/values/Value.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

constexpr const char* kGroup = "HW1234.group.com.halvenworks.shared";

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a result
// compares directly with 0600 or 0700. If stat fails, the expectation records it and the zeroed
// struct yields 0, which matches no mode expected here.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class KeychainTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so items stored by one test are not
    // found by the next.
    test::TempHome home_;
};

TEST_F(KeychainTest, SecretsRoundTripAndAreReplacedInPlace) {
    test::LogCapture log;
    Keychain app(kGroup);
    // The zero byte and 0xff catch storage that treats a secret as a C string or as UTF-8 text;
    // the first would cut it to "p".
    const Data secret = {'p', 0x00, 'w', 0xff};
    ASSERT_TRUE(app.set("com.tally.analytics", "TallyAPIKey", secret));
    ASSERT_TRUE(app.set("com.tally.analytics", "TallyUserOptOut", dataFromString("1")));
    // An empty service is an ordinary key for set and get, unlike an empty account in remove,
    // which widens the removal.
    ASSERT_TRUE(app.set("", "bundleSeedID", dataFromString("seed")));

    Keychain widget(kGroup); // another user of the group, as the widget would be
    EXPECT_EQ(widget.get("com.tally.analytics", "TallyAPIKey"), secret);
    EXPECT_EQ(widget.get("", "bundleSeedID"), dataFromString("seed"));
    ASSERT_TRUE(widget.set("com.tally.analytics", "TallyAPIKey", dataFromString("new")));
    // The other object made this change, so app must not answer from what it wrote itself. The
    // second account keeps its value because a set replaces one item only.
    EXPECT_EQ(app.get("com.tally.analytics", "TallyAPIKey"), dataFromString("new"));
    EXPECT_EQ(app.get("com.tally.analytics", "TallyUserOptOut"), dataFromString("1"));

    Error error;
    // A group that holds nothing reports the item as not found through the error, and this miss
    // must leave the log empty too.
    EXPECT_FALSE(Keychain("other.group").get("com.tally.analytics", "TallyAPIKey", &error));
    EXPECT_EQ(error.domain(), Keychain::kErrorDomain);
    EXPECT_EQ(error.code(), Keychain::kItemNotFound);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(KeychainTest, OnlyTheUserCanReadTheStoreWhateverTheUmask) {
    // With a mask of 0 no bits are taken away, so the modes checked below are the keychain's own
    // doing; a mask of 077 would hide a file created too wide. The mask belongs to the whole
    // process, so it is put back before an assertion can leave the test.
    const mode_t oldMask = ::umask(0);
    Keychain keychain(kGroup);
    // The second set writes over an existing store, so the modes are checked after a replacement
    // and not just after creation.
    const bool stored = keychain.set("svc", "acct", dataFromString("s1")) && keychain.set("svc", "acct2", dataFromString("s2"));
    ::umask(oldMask);
    ASSERT_TRUE(stored);
    EXPECT_EQ(keychain.path(), home_.path() + "/Library/Keychains/" + kGroup + ".plist");
    EXPECT_EQ(modeOf(keychain.path()), 0600u);
    EXPECT_EQ(modeOf(home_.path() + "/Library/Keychains"), 0700u);
    EXPECT_EQ(modeOf(keychain.path() + ".lock"), 0600u);
}

TEST_F(KeychainTest, AWiderExistingDirectoryIsTightened) {
    const std::string dir = home_.path() + "/Library/Keychains";
    ASSERT_TRUE(FileUtil::createDirectory(dir, 0755));
    // The umask may narrow the mode given at creation: 077 would turn 0755 into 0700 and leave
    // nothing to tighten.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_TRUE(Keychain(kGroup).set("svc", "acct", dataFromString("s")));
    EXPECT_EQ(modeOf(dir), 0700u);
}

TEST_F(KeychainTest, RemoveDeletesOneItemOrAWholeService) {
    Keychain keychain(kGroup);
    ASSERT_TRUE(keychain.set("svc", "a", dataFromString("1")));
    ASSERT_TRUE(keychain.set("svc", "b", dataFromString("2")));
    ASSERT_TRUE(keychain.set("svc", "c", dataFromString("3")));
    ASSERT_TRUE(keychain.set("other", "a", dataFromString("4")));

    ASSERT_TRUE(keychain.remove("svc", "a"));
    EXPECT_FALSE(keychain.get("svc", "a"));
    EXPECT_EQ(keychain.get("svc", "b"), dataFromString("2"));

    // An empty account stands for every account of the service: b and c go, while the item of the
    // same account name under "other" stays.
    ASSERT_TRUE(keychain.remove("svc", ""));
    EXPECT_FALSE(keychain.get("svc", "b"));
    EXPECT_FALSE(keychain.get("svc", "c"));
    EXPECT_EQ(keychain.get("other", "a"), dataFromString("4"));

    Error error;
    EXPECT_FALSE(keychain.remove("svc", "b", &error));
    EXPECT_EQ(error.code(), Keychain::kItemNotFound);
    // Removing a whole service that has no items is a failure as well, not a silent success.
    EXPECT_FALSE(keychain.remove("never", "", &error));
    EXPECT_EQ(error.code(), Keychain::kItemNotFound);
}

// A write cut short (the process killed) leaves its temporary copy, secrets and all: the next
// write, which holds the group's lock, removes it, so a secret removed since is gone for good.
TEST_F(KeychainTest, AWriteLeftUnfinishedLeavesNoCopyOfTheSecrets) {
    Keychain app(kGroup);
    ASSERT_TRUE(app.set("server", "Desk", dataFromString("old secret")));
    const std::string keychains = Directories::libraryDirectory() + "/Keychains";
    // Built by hand in the shape of a temporary copy: a dot, the store's file name and a suffix.
    const std::string abandoned = keychains + "/." + kGroup + ".plist.AbC123";
    const auto stored = FileUtil::readFile(keychains + "/" + kGroup + ".plist");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(FileUtil::writeAtomically(abandoned, *stored, 0600));
    // A removal is also a write, so this one call has to clear the leftover copy.
    ASSERT_TRUE(app.remove("server", "Desk"));
    EXPECT_FALSE(FileUtil::fileExists(abandoned));
}

// A store file that is no keychain would refuse every change for good: the next change moves
// it aside, kept for a look, and the group starts afresh. Nothing secret is logged.
TEST_F(KeychainTest, AStoreThatIsNoKeychainIsMovedAsideByTheNextChange) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
    };
    // The returned function captures the bytes by value because the arguments passed below are
    // temporaries, gone by the time the loop calls make.
    const auto write = [](const Data& bytes) {
        return [bytes](const std::string& path) { return FileUtil::writeAtomically(path, bytes, 0600); };
    };
    // This parses as a property list but has an array at the top. It carries the marker text so
    // that the log check below has something to find.
    const auto array = Plist::dataWithPropertyList(Value(Array{Value(dataFromString("s3cret"))}), Plist::Format::Binary);
    ASSERT_TRUE(array);
    const Case cases[] = {
        {"not a property list", write(dataFromString("bplist00 s3cret, cut short"))},
        {"not a dictionary", write(*array)},
        {"over a mebibyte", write(Data((1 << 20) + 1, 'x'))},
        {"a directory", [](const std::string& path) { return FileUtil::createDirectory(path, 0700); }},
    };
    Keychain keychain(kGroup);
    const std::string aside = keychain.path() + ".unreadable";
    // The first case puts its file in place before any set has had a chance to create the
    // directory.
    ASSERT_TRUE(FileUtil::createDirectory(Directories::libraryDirectory() + "/Keychains", 0700));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both paths are cleared because a file moved aside in the previous case would satisfy the
        // check for this one.
        FileUtil::removeItem(keychain.path());
        FileUtil::removeItem(aside);
        ASSERT_TRUE(c.make(keychain.path()));
        test::LogCapture log;
        ASSERT_TRUE(keychain.set("svc", "acct", dataFromString("new")));
        EXPECT_EQ(keychain.get("svc", "acct"), dataFromString("new"));
        EXPECT_EQ(modeOf(keychain.path()), 0600u);
        EXPECT_TRUE(FileUtil::fileExists(aside));
        EXPECT_TRUE(log.contains("moved unreadable"));
        EXPECT_FALSE(log.contains("s3cret"));
    }
}

TEST_F(KeychainTest, GroupNamesCannotLeaveTheKeychainDirectory) {
    // Braces are needed: Keychain(bad) as a statement would declare a variable named bad instead
    // of constructing from it.
    for (const char* bad : {"", "..", "../Preferences/x", "a/b"}) EXPECT_THROW(Keychain{bad}, Exception) << bad;
}

// The app's own group comes from its bundle; the shipped bundle has one.
TEST(KeychainApplicationGroup, IsThePrefixAndTheBundleIdentifier) {
    // The group is the prefix followed directly by the identifier, and the prefix brings its own
    // dot: "TEAM9." and "com.example.paint" give "TEAM9.com.example.paint". A part that is
    // missing, empty or not text gives no group, and so does a result such as "../x".
    struct Case {
        const char* name;
        Dictionary info;
        std::optional<std::string> group;
    } cases[] = {
        {"both", {{"AppIdentifierPrefix", "TEAM9."}, {"CFBundleIdentifier", "com.example.paint"}},
         "TEAM9.com.example.paint"},
        {"no prefix", {{"CFBundleIdentifier", "com.example.paint"}}, std::nullopt},
        {"empty prefix", {{"AppIdentifierPrefix", ""}, {"CFBundleIdentifier", "com.example.paint"}}, std::nullopt},
        {"no identifier", {{"AppIdentifierPrefix", "TEAM9."}}, std::nullopt},
        {"prefix not text", {{"AppIdentifierPrefix", 9}, {"CFBundleIdentifier", "com.example.paint"}}, std::nullopt},
        {"leaves the directory", {{"AppIdentifierPrefix", "../"}, {"CFBundleIdentifier", "x"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Keychain::applicationAccessGroup(Bundle("/nowhere", c.info)), c.group);
    }
    const auto shipped = Keychain::applicationAccessGroup();
    ASSERT_TRUE(shipped);
    // Comparing from the first dot onwards leaves the prefix open, so the test holds for whichever
    // one the bundle carries.
    EXPECT_EQ(shipped->substr(shipped->find('.')), ".com.halvenworks.trevlin");
}

} // namespace
} // namespace pf
