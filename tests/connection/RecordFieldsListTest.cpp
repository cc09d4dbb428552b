// Reading list payloads, numbers and path parts out of inbound record fields.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "Classes/connection/RecordFields.h"
#include "Classes/connection/PathText.h"

namespace trevlin {
namespace {

using Views = std::vector<std::string_view>;

// Only items() gives nothing for empty text; subFields() gives one empty part. Otherwise each
// separator ends a part, so two in a row or one at the end leave an empty one.
TEST(RecordFieldsListTest, SplitsItemsAndSubFieldsKeepingEmptyOnes) {
    EXPECT_EQ(RecordFields::items(""), Views{});
    EXPECT_EQ(RecordFields::items("a"), Views{"a"});
    // The literal is split before the b because a hex escape takes in every hex digit after it,
    // and \x1db would be one escape.
    EXPECT_EQ(RecordFields::items("a\x1d\x1d" "b\x1d"), (Views{"a", "", "b", ""}));
    EXPECT_EQ(RecordFields::subFields(""), Views{""});
    EXPECT_EQ(RecordFields::subFields("x\x1f\x1fz"), (Views{"x", "", "z"}));
}

// integer() takes the text whole or gives nothing, while intValue() reads what number it can:
// "12abc" is no integer but has the value 12. Past the range of int, integer() gives nothing and
// intValue() stops at the nearest limit.
struct NumberCase {
    const char* text;
    std::optional<int> integer;
    int intValue;
};

TEST(RecordFieldsListTest, Numbers) {
    const NumberCase cases[] = {
        {"42", 42, 42},
        {"-7", -7, -7},
        {"+7", 7, 7},
        {"0", 0, 0},
        {"", std::nullopt, 0},
        {"x", std::nullopt, 0},
        {"12abc", std::nullopt, 12},
        {" 12", std::nullopt, 12},
        {"+-3", std::nullopt, 0},
        {"2147483647", INT_MAX, INT_MAX},
        {"2147483648", std::nullopt, INT_MAX},
        {"-2147483648", INT_MIN, INT_MIN},
        {"-99999999999999999999", std::nullopt, INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordFields::integer(c.text), c.integer) << '"' << c.text << '"';
        EXPECT_EQ(RecordFields::intValue(c.text), c.intValue) << '"' << c.text << '"';
    }
}

struct PathCase {
    const char* path;
    const char* last;
    const char* extension;
    const char* withoutExtension;
};

TEST(PathTextTest, Parts) {
    // A slash at the end is passed over. A dot starts an extension only inside the last component,
    // neither first nor last in it, so "dir.d/file", ".profile" and "name." have none.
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
        // Names the failing path, since every row runs through the same three checks.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathText::lastPathComponent(c.path), c.last);
        EXPECT_EQ(PathText::pathExtension(c.path), c.extension);
        EXPECT_EQ(PathText::deletingPathExtension(c.path), c.withoutExtension);
    }
}

} // namespace
} // namespace trevlin
