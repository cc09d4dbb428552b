// Path parts of the names and paths that records carry.
#include <gtest/gtest.h>

#include "Classes/connection/PathText.h"

namespace trevlin {
namespace {

// Pairs a path with the result expected from each of three PathText functions, so one row checks
// them together: the last component, the extension without its dot, and the path with that
// extension removed.
struct PathCase {
    const char* path;
    const char* last;
    const char* extension;
    const char* withoutExtension;
};

TEST(PathTextTest, Parts) {
    // A leading dot (.profile), a trailing dot (name.) and a dot in a directory (dir.d/file) give
    // no extension, and the path then comes back unchanged.
    const PathCase cases[] = {
        {"/Applications/Mail.app", "Mail.app", "app", "/Applications/Mail"},
        {"/Applications/Mail.app/", "Mail.app", "app", "/Applications/Mail"},
        {"Slide3.jpg", "Slide3.jpg", "jpg", "Slide3"},
        {"archive.tar.gz", "archive.tar.gz", "gz", "archive.tar"},
        {"com.apple.TextEdit", "com.apple.TextEdit", "TextEdit", "com.apple"},
        {".profile", ".profile", "", ".profile"},
        {"dir.d/file", "file", "", "dir.d/file"},
        {"name.", "name.", "", "name."},
        {"/", "/", "", "/"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathText::lastPathComponent(c.path), c.last);
        EXPECT_EQ(PathText::pathExtension(c.path), c.extension);
        EXPECT_EQ(PathText::deletingPathExtension(c.path), c.withoutExtension);
    }
}

} // namespace
} // namespace trevlin
