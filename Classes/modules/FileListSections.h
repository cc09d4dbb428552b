#pragma once
// Sorts a folder's items into the listing's letter sections: section 0 for "#" (names
// starting with anything but a letter A-Z), 1-26 for "A"-"Z" when ascending, mirrored
// (26 - letter) when descending. Items keep the server's order inside a section. A listing
// sorted by date, one of fewer than 5 items, or one whose items fall into 4 sections or
// fewer has the single section 0 with every item in the server's order. Pure; any thread.

#include <map>
#include <string>
#include <vector>

#include "Classes/connection/FileListEntry.h"

namespace trevlin {

class FileListSections final {
public:
    FileListSections() = delete;

    static constexpr int kIndexCount = 27;
    static constexpr std::size_t kFewestToSplit = 5;
    static constexpr std::size_t kFewestSections = 5;
    static constexpr const char* kSortByName = "NAME";

    using Sections = std::map<int, std::vector<FileListEntry>>;
    static Sections build(const std::vector<FileListEntry>& files, const std::string& sortType, bool ascending);
    // The same sections holding each item's position in `files`: a listing keeps its items
    // where they arrived and copies none of them.
    using Rows = std::map<int, std::vector<std::size_t>>;
    static Rows rows(const std::vector<FileListEntry>& files, const std::string& sortType, bool ascending);
    // The index titles "#", "A" ... "Z", or reversed.
    static std::vector<std::string> indexTitles(bool ascending);
};

} // namespace trevlin
