// How the browser reads the computer's paths (one listing per component, the folder each one
// stands for, the folder a long press opens) and how a listing falls into letter sections.
#include <gtest/gtest.h>

#include "Classes/modules/FileBrowserPath.h"
#include "Classes/modules/FileListSections.h"

namespace trevlin {
namespace {

using Texts = std::vector<std::string>;

TEST(FileBrowserPathTest, ComponentsAndTheirFolders) {
    struct Case {
        const char* path;
        bool windows;
        Texts components;
        Texts folders;
    };
    const Case cases[] = {
        {"", false, {""}, {""}},
        {"/", false, {"", "/"}, {"", "/"}},
        {"/Users/ann", false, {"", "/", "Users", "ann"}, {"", "/", "/Users", "/Users/ann"}},
        // Doubled and trailing separators make no empty listings on a Mac.
        {"/Users//ann/", false, {"", "/", "Users", "ann"}, {"", "/", "/Users", "/Users/ann"}},
        // A backslash is an ordinary character in a Mac name.
        {"/Volumes/a\\b", false, {"", "/", "Volumes", "a\\b"}, {"", "/", "/Volumes", "/Volumes/a\\b"}},
        {"C:", true, {"", "C:"}, {"", "C:"}},
        {"C:\\Users\\ann", true, {"", "C:", "Users", "ann"}, {"", "C:", "C:\\Users", "C:\\Users\\ann"}},
        // A drive's root: the empty component is the folder "C:\".
        {"C:\\", true, {"", "C:", ""}, {"", "C:", "C:\\"}},
        // A network share: the computer keeps its two leading backslashes.
        {"\\\\server\\share\\Docs", true, {"", "\\\\server", "share", "Docs"},
         {"", "\\\\server", "\\\\server\\share", "\\\\server\\share\\Docs"}},
        {"\\\\server", true, {"", "\\\\server"}, {"", "\\\\server"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto components = FileBrowserPath::components(c.path, c.windows);
        EXPECT_EQ(components, c.components);
        const auto folders = FileBrowserPath::folders(components, c.windows);
        EXPECT_EQ(folders, c.folders);
        // The way back: each listing's folder names the component it was made for, so a
        // reported path reuses the listings already open.
        for (std::size_t i = 1; c.windows && i < folders.size() && i < components.size(); ++i) {
            if (components[i].empty() || components[i] == "/") continue;
            EXPECT_EQ(FileBrowserPath::lastComponent(folders[i]), components[i]) << folders[i];
        }
    }
}

TEST(FileBrowserPathTest, LastComponentAndContainingFolder) {
    const std::pair<const char*, const char*> last[] = {
        {"", ""}, {"/", "/"}, {"/Users/ann", "ann"}, {"C:", "C:"}, {"C:\\Users", "Users"}, {"C:\\", "C:"},
    };
    for (const auto& [folder, expected] : last) EXPECT_EQ(FileBrowserPath::lastComponent(folder), expected) << folder;

    const std::pair<const char*, const char*> containing[] = {
        {"/Users/ann/notes.txt", "/Users/ann"},
        {"/notes.txt", "/"},
        {"notes.txt", ""},
        {"C:\\Users\\ann\\notes.txt", "C:/Users/ann"},
        {"/Users/ann/Build.app/", "/Users/ann"},
    };
    for (const auto& [path, expected] : containing) {
        EXPECT_EQ(FileBrowserPath::containingFolder(path), expected) << path;
    }
}

std::vector<FileListEntry> named(const Texts& names) {
    std::vector<FileListEntry> files;
    for (const auto& name : names) files.push_back({name, "/f/" + name, "", "", "FILE"});
    return files;
}

// Each section's names, by section number.
std::map<int, Texts> shape(const FileListSections::Sections& sections) {
    std::map<int, Texts> out;
    for (const auto& [section, files] : sections) {
        for (const auto& file : files) out[section].emplace_back(file.fileName());
    }
    return out;
}

TEST(FileListSectionsTest, LetterSectionsAndTheirFallBacks) {
    struct Case {
        const char* what;
        Texts names;
        const char* sortType;
        bool ascending;
        std::map<int, Texts> sections;
    };
    const Case cases[] = {
        {"four items stay together", {"d", "c", "b", "a"}, "NAME", true, {{0, {"d", "c", "b", "a"}}}},
        {"five first letters", {"echo", "Delta", "charlie", "bravo", "alpha"}, "NAME", true,
         {{1, {"alpha"}}, {2, {"bravo"}}, {3, {"charlie"}}, {4, {"Delta"}}, {5, {"echo"}}}},
        {"descending mirrors the letters", {"echo", "delta", "charlie", "bravo", "alpha"}, "NAME", false,
         {{25, {"alpha"}}, {24, {"bravo"}}, {23, {"charlie"}}, {22, {"delta"}}, {21, {"echo"}}}},
        {"digits, symbols, other letters and empty names go to #",
         {"1st", "_x", "\xc3\xa9t\xc3\xa9", "", "b", "c", "d", "e"}, "NAME", true,
         {{0, {"1st", "_x", "\xc3\xa9t\xc3\xa9", ""}}, {2, {"b"}}, {3, {"c"}}, {4, {"d"}}, {5, {"e"}}}},
        {"# is last when descending", {"1st", "b", "c", "d", "e"}, "NAME", false,
         {{26, {"1st"}}, {24, {"b"}}, {23, {"c"}}, {22, {"d"}}, {21, {"e"}}}},
        {"server order kept inside a section", {"ab", "b", "aa", "c", "d", "e"}, "NAME", true,
         {{1, {"ab", "aa"}}, {2, {"b"}}, {3, {"c"}}, {4, {"d"}}, {5, {"e"}}}},
        {"same two letters: too few sections", {"ab", "ac", "ba", "bb", "ad"}, "NAME", true,
         {{0, {"ab", "ac", "ba", "bb", "ad"}}}},
        {"by date: one section in server order", {"e", "d", "c", "b", "a"}, "DATE", true,
         {{0, {"e", "d", "c", "b", "a"}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shape(FileListSections::build(named(c.names), c.sortType, c.ascending)), c.sections) << c.what;
    }
    const Texts ascending = FileListSections::indexTitles(true);
    ASSERT_EQ(ascending.size(), std::size_t(FileListSections::kIndexCount));
    EXPECT_EQ(ascending.front(), "#");
    EXPECT_EQ(ascending.back(), "Z");
    EXPECT_EQ(FileListSections::indexTitles(false).front(), "Z");
    EXPECT_EQ(FileListSections::indexTitles(false).back(), "#");
}

} // namespace
} // namespace trevlin
