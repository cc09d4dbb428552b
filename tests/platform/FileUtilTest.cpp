/*
 * Exercises the file helpers on real files inside a temporary home directory that belongs to each
 * test. The fixture turns relative names into paths below that directory, and its short write and
 * read helpers set up and inspect files through the same FileUtil calls that are under test.
 * Failures are checked in one place for domain, errno value and the path they name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/storage/FileUtil.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

class FileUtilTest : public ::testing::Test {
protected:
    std::string at(const std::string& relative) const { return home_.path() + "/" + relative; }
    // Passes no mode, so files made here get the default, 0600. A failed ASSERT leaves only this
    // helper, not the calling test.
    void write(const std::string& relative, const std::string& text) {
        ASSERT_TRUE(FileUtil::writeAtomically(at(relative), dataFromString(text)));
    }
    // The placeholder makes a failed read show up as a plain mismatch in the string comparisons.
    std::string read(const std::string& relative) {
        auto data = FileUtil::readFile(at(relative));
        return data ? stringFromData(*data) : "<missing>";
    }
    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Masks off the file type bits and keeps the permissions with setuid, setgid and sticky.
        // If stat fails, the zeroed struct gives 0, which matches none of the expected modes.
        return st.st_mode & 07777;
    }
    // The path must appear both in the readable description and under its own userInfo key.
    static void expectPosixError(const Error& error, int code, const std::string& path) {
        EXPECT_EQ(error.domain(), Error::kPOSIXDomain);
        EXPECT_EQ(error.code(), code) << errnoName(static_cast<int>(error.code()));
        EXPECT_NE(error.localizedDescription().find(path), std::string::npos) << error.localizedDescription();
        EXPECT_EQ(error.userInfo().at(FileUtil::kFilePathKey), path);
    }

    test::TempHome home_;
};

TEST_F(FileUtilTest, CreateDirectoryMakesParentsAndAcceptsAnExistingOne) {
    ASSERT_TRUE(FileUtil::createDirectory(at("a/b/c")));
    EXPECT_TRUE(FileUtil::isDirectory(at("a/b/c")));
    EXPECT_TRUE(FileUtil::createDirectory(at("a/b/c")));
    // A trailing slash, a doubled slash and a new directory below an existing one.
    for (const char* spelled : {"d/e/", "f//g", "a/b/c/h"}) {
        EXPECT_TRUE(FileUtil::createDirectory(at(spelled))) << spelled;
        EXPECT_TRUE(FileUtil::isDirectory(at(spelled))) << spelled;
    }

    write("file", "x");
    Error error;
    // An existing directory is accepted, but an existing plain file in its place is an error.
    EXPECT_FALSE(FileUtil::createDirectory(at("file"), 0700, &error));
    expectPosixError(error, ENOTDIR, at("file"));
    EXPECT_FALSE(FileUtil::createDirectory(at("file/sub/deeper"), 0700, &error));
    // The error names the path that was asked for, not "file", the component that stands in the
    // way.
    expectPosixError(error, ENOTDIR, at("file/sub/deeper"));
}

TEST_F(FileUtilTest, WriteAtomicallyReplacesWithTheGivenModeAndLeavesNoTemporaryFile) {
    write("settings", "old");
    ASSERT_TRUE(FileUtil::writeAtomically(at("settings"), dataFromString("new"), 0644));
    EXPECT_EQ(read("settings"), "new");
    EXPECT_EQ(modeOf(at("settings")), 0644u);
    write("secret", "s");
    EXPECT_EQ(modeOf(at("secret")), 0600u);
    // The exact listing is what shows that no temporary file stayed behind after three writes.
    EXPECT_EQ(FileUtil::contentsOfDirectory(home_.path()), (std::vector<std::string>{"secret", "settings"}));

    Error error;
    // Writing does not create missing parent directories.
    EXPECT_FALSE(FileUtil::writeAtomically(at("missing/file"), dataFromString("x"), 0600, &error));
    expectPosixError(error, ENOENT, at("missing/file"));
}

TEST_F(FileUtilTest, ReadFileOfAMissingFileNamesThePath) {
    Error error;
    EXPECT_FALSE(FileUtil::readFile(at("nothing"), &error));
    expectPosixError(error, ENOENT, at("nothing"));
    EXPECT_FALSE(FileUtil::fileExists(at("nothing")));
}

TEST_F(FileUtilTest, MoveFailsWhenTheTargetExistsAndLeavesBothFiles) {
    write("from", "1");
    write("to", "2");
    Error error;
    // An existing target is refused rather than replaced, and the error names the target, not the
    // source.
    EXPECT_FALSE(FileUtil::moveItem(at("from"), at("to"), &error));
    expectPosixError(error, EEXIST, at("to"));
    EXPECT_EQ(read("from"), "1");
    EXPECT_EQ(read("to"), "2");

    ASSERT_TRUE(FileUtil::moveItem(at("from"), at("moved")));
    EXPECT_EQ(read("moved"), "1");
    EXPECT_FALSE(FileUtil::fileExists(at("from")));

    EXPECT_FALSE(FileUtil::moveItem(at("from"), at("again"), &error));
    EXPECT_EQ(error.code(), ENOENT);
}

TEST_F(FileUtilTest, ListingWithAndWithoutHiddenEntries) {
    write("b", "");
    write(".hidden", "");
    ASSERT_TRUE(FileUtil::createDirectory(at("a")));
    // The entries were created as b, .hidden, a, so this also shows that the listing is sorted.
    EXPECT_EQ(FileUtil::contentsOfDirectory(home_.path(), FileUtil::Hidden::Include),
              (std::vector<std::string>{".hidden", "a", "b"}));
    EXPECT_EQ(FileUtil::contentsOfDirectory(home_.path(), FileUtil::Hidden::Skip),
              (std::vector<std::string>{"a", "b"}));

    Error error;
    EXPECT_FALSE(FileUtil::contentsOfDirectory(at("b"), FileUtil::Hidden::Include, &error));
    expectPosixError(error, ENOTDIR, at("b"));
}

// The tree holds a symbolic link to a directory outside it. Removal must delete the link itself
// and not descend through it, or keep/precious would be lost.
TEST_F(FileUtilTest, RemoveItemDeletesATreeButNotWhatALinkPointsTo) {
    ASSERT_TRUE(FileUtil::createDirectory(at("keep")));
    write("keep/precious", "p");
    ASSERT_TRUE(FileUtil::createDirectory(at("tree/sub")));
    write("tree/sub/f", "f");
    ASSERT_EQ(::symlink(at("keep").c_str(), at("tree/link").c_str()), 0);

    ASSERT_TRUE(FileUtil::removeItem(at("tree")));
    EXPECT_FALSE(FileUtil::fileExists(at("tree")));
    EXPECT_EQ(read("keep/precious"), "p");

    Error error;
    // Removing something already gone is reported as an error, not taken as success.
    EXPECT_FALSE(FileUtil::removeItem(at("tree"), &error));
    expectPosixError(error, ENOENT, at("tree"));
}

TEST_F(FileUtilTest, AttributesGiveSizeModificationDateAndKind) {
    write("f", "12345");
    // The first entry is the access time, the second the modification time. 250000000 nanoseconds
    // are the .25 expected below; the access time has no fraction, so mixing up the two would
    // fail.
    const timespec times[2] = {{1500000000, 0}, {1500000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);
    auto attributes = FileUtil::attributesOfItem(at("f"));
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->size, 5u);
    EXPECT_DOUBLE_EQ(attributes->modificationDate.unixTime(), 1500000000.25);
    EXPECT_FALSE(attributes->isDirectory);
    EXPECT_TRUE(FileUtil::attributesOfItem(home_.path())->isDirectory);
}

TEST(FileUtilNames, SafeFileNamesAreSingleComponents) {
    for (const char* good : {"a.plist", "group.com.halvenworks.shareddefaults", ".hidden"})
        EXPECT_TRUE(FileUtil::isSafeFileName(good)) << good;
    // The explicit length 3 keeps the embedded null byte. Without it the string would end at "a",
    // which is an acceptable name. A leading dot is fine, as ".hidden" shows, but "." and ".." are
    // not.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", std::string("a\0b", 3)})
        EXPECT_FALSE(FileUtil::isSafeFileName(bad)) << bad;
}

} // namespace
} // namespace pf
