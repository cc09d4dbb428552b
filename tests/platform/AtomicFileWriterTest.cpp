/*
 * Checks that a file written in pieces appears under its name only at commit. Each test opens a
 * writer on a path in a temporary home, appends, then commits or drops it, and looks at both the
 * target and the directory listing, where a leftover temporary would show.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

// The span only points into the string, which must outlive the call; a temporary argument lasts
// until the end of the full expression.
std::span<const std::uint8_t> span(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class AtomicFileWriterTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return home_.path() + "/" + name; }
    // The marker tells a missing file from an empty one.
    std::string read(const std::string& name) const {
        auto data = FileUtil::readFile(at(name));
        return data ? std::string(data->begin(), data->end()) : "<missing>";
    }
    test::TempHome home_;
};

// Pieces small and larger than the writer's buffer, in order: the old file stays until the
// commit, which leaves only the new one.
TEST_F(AtomicFileWriterTest, PiecesReplaceTheFileOnlyAtCommit) {
    ASSERT_TRUE(FileUtil::writeAtomically(at("f"), Data{'o', 'l', 'd'}));
    const std::vector<std::string> pieces = {"a", std::string(100000, 'b'), "c", std::string(70000, 'd')};
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.open(at("f")));
    std::string expected;
    for (const auto& piece : pieces) {
        ASSERT_TRUE(writer.append(span(piece)));
        expected += piece;
        EXPECT_EQ(read("f"), "old");
    }
    ASSERT_TRUE(writer.commit());
    // Compared inside EXPECT_TRUE so that a failure does not print 170002 bytes twice.
    EXPECT_TRUE(read("f") == expected);
    EXPECT_EQ(FileUtil::contentsOfDirectory(home_.path()), (std::vector<std::string>{"f"}));
}

TEST_F(AtomicFileWriterTest, DroppedBeforeCommitLeavesTheOldFileAndNoTemporary) {
    ASSERT_TRUE(FileUtil::writeAtomically(at("f"), Data{'o', 'l', 'd'}));
    {
        // The scope ends without a commit, so the destructor has to clean up.
        AtomicFileWriter writer;
        ASSERT_TRUE(writer.open(at("f")));
        ASSERT_TRUE(writer.append(span(std::string(200000, 'x'))));
    }
    EXPECT_EQ(read("f"), "old");
    EXPECT_EQ(FileUtil::contentsOfDirectory(home_.path()), (std::vector<std::string>{"f"}));
}

TEST_F(AtomicFileWriterTest, AFileInAMissingDirectoryFailsWithItsPath) {
    AtomicFileWriter writer;
    Error error;
    EXPECT_FALSE(writer.open(at("missing/f"), 0600, &error));
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.userInfo().at(FileUtil::kFilePathKey), at("missing/f"));
    // After a failed open the writer stays unusable, and both calls report failure.
    EXPECT_FALSE(writer.append(span("x")));
    EXPECT_FALSE(writer.commit());
}

} // namespace
} // namespace pf
