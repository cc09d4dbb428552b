#include "Classes/modules/FileListSections.h"

namespace trevlin {

FileListSections::Sections FileListSections::build(const std::vector<FileListEntry>& files,
                                                    const std::string& sortType, bool ascending) {
    Sections sections;
    if (sortType == kSortByName && files.size() >= kFewestToSplit) {
        for (const auto& file : files) {
            int letter = 0;
            if (!file.fileName.empty()) {
                const char c = file.fileName.front();
                if (c >= 'a' && c <= 'z') letter = c - 'a' + 1;
                if (c >= 'A' && c <= 'Z') letter = c - 'A' + 1;
            }
            sections[ascending ? letter : kIndexCount - 1 - letter].push_back(file);
        }
        if (sections.size() >= kFewestSections) return sections;
        sections.clear();
    }
    sections[0] = files;
    return sections;
}

std::vector<std::string> FileListSections::indexTitles(bool ascending) {
    std::vector<std::string> titles{"#"};
    for (char c = 'A'; c <= 'Z'; ++c) titles.emplace_back(1, c);
    if (!ascending) return {titles.rbegin(), titles.rend()};
    return titles;
}

} // namespace trevlin
