// File entries viewing their texts in the list's shared bytes: the views outlive the list and
// the record they came from, and an entry compares by its texts wherever they lie.
#include "Classes/connection/FileListEntry.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trevlin {
namespace {

// Two entries viewing a record made from a string that is gone when this returns.
std::vector<FileListEntry> entriesOfAGoneRecord() {
    auto bytes = std::make_unique<std::string>("a.txt/a.txttxt.png1FILEMusic/Musicdir.png2DIRECTORY");
    const ListRecord record(*bytes);
    bytes.reset();
    const std::string_view text = record.text();
    std::vector<FileListEntry> list;
    list.emplace_back(record, FileListEntry::Texts{text.substr(0, 5), text.substr(5, 6), text.substr(11, 7),
                                                   text.substr(18, 1), text.substr(19, 4)});
    list.emplace_back(record, FileListEntry::Texts{text.substr(23, 5), text.substr(28, 6), text.substr(34, 7),
                                                   text.substr(41, 1), text.substr(42)});
    return list;
}

TEST(FileListEntryTest, AnEntryKeepsItsTextsAfterTheListAndTheRecordThatMadeItAreGone) {
    auto list = std::make_unique<std::vector<FileListEntry>>(entriesOfAGoneRecord());
    const FileListEntry music = (*list)[1];
    list.reset();
    EXPECT_EQ(music.fileName(), "Music");
    EXPECT_EQ(music.path(), "/Music");
    EXPECT_EQ(music.iconFileName(), "dir.png");
    EXPECT_EQ(music.creationTime(), "2");
    EXPECT_EQ(music.type(), "DIRECTORY");
}

// An empty field may be a view from anywhere, even none at all; it reads back empty.
TEST(FileListEntryTest, EmptyTextsFromOutsideTheRecordReadBackEmpty) {
    const ListRecord record("a.txtFILE");
    const std::string_view text = record.text();
    const std::string elsewhere = "elsewhere";
    const FileListEntry entry(record, FileListEntry::Texts{text.substr(0, 5), std::string_view(),
                                                           std::string_view(elsewhere).substr(4, 0), "", text.substr(5)});
    EXPECT_EQ(entry, FileListEntry("a.txt", "", "", "", "FILE"));
    EXPECT_EQ(entry.path(), "");
    EXPECT_EQ(entry.type(), "FILE");
}

TEST(FileListEntryTest, AnEntryMadeFromTextsCopiesThemAndComparesByText) {
    std::string name = "a.txt";
    const FileListEntry made(name, "/a.txt", "txt.png", "1", "FILE");
    name = "gone!";
    const FileListEntry read = entriesOfAGoneRecord()[0];
    EXPECT_EQ(made, read);
    EXPECT_EQ(made.fileName(), "a.txt");

    struct Case {
        const char* what;
        FileListEntry other;
    };
    const Case differing[] = {
        {"name", {"b.txt", "/a.txt", "txt.png", "1", "FILE"}},
        {"path", {"a.txt", "/b.txt", "txt.png", "1", "FILE"}},
        {"icon", {"a.txt", "/a.txt", "png.png", "1", "FILE"}},
        {"time", {"a.txt", "/a.txt", "txt.png", "2", "FILE"}},
        {"type", {"a.txt", "/a.txt", "txt.png", "1", "APPLICATION"}},
        // The same bytes split at another place.
        {"split", {"a.tx", "t/a.txt", "txt.png", "1", "FILE"}},
    };
    for (const auto& c : differing) EXPECT_NE(read, c.other) << c.what;
}

} // namespace
} // namespace trevlin
