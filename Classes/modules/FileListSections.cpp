#include "Classes/modules/FileListSections.h"

namespace trevlin {

FileListSections::Sections FileListSections::build(const std::vector<FileListEntry>& files,
                                                    const std::string& sortType, bool ascending) {
    Sections sections;
    for (const auto& [section, positions] : rows(files, sortType, ascending)) {
        auto& items = sections[section];
        items.reserve(positions.size());
        for (const std::size_t i : positions) items.push_back(files[i]);
    }
    return sections;
}

FileListSections::Rows FileListSections::rows(const std::vector<FileListEntry>& files, const std::string& sortType,
                                              bool ascending) {
    Rows sections;
    if (sortType == kSortByName && files.size() >= kFewestToSplit) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& name = files[i].fileName;
            int letter = 0;
            if (!name.empty()) {
                const char c = name.front();
                if (c >= 'a' && c <= 'z') letter = c - 'a' + 1;
                if (c >= 'A' && c <= 'Z') letter = c - 'A' + 1;
            }
            sections[ascending ? letter : kIndexCount - 1 - letter].push_back(i);
        }
        if (sections.size() >= kFewestSections) return sections;
        sections.clear();
    }
    auto& all = sections[0];
    all.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) all[i] = i;
    return sections;
}

std::vector<std::string> FileListSections::indexTitles(bool ascending) {
    std::vector<std::string> titles{"#"};
    for (char c = 'A'; c <= 'Z'; ++c) titles.emplace_back(1, c);
    if (!ascending) return {titles.rbegin(), titles.rend()};
    return titles;
}

} // namespace trevlin
