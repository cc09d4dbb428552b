/*
 * Groups entries by the first letter of their file name. rows() does the work on positions alone,
 * and build() follows those positions to copy the entries. When a list is split, a section's key
 * is also its place in indexTitles() for the same `ascending` value. No state is kept between
 * calls.
 */
#include "Classes/modules/FileListSections.h"

#include <algorithm>
#include <array>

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

namespace {

// Only ASCII letters count: "beta" and "Beta" both give 2, while an empty name, a digit or an
// accented UTF-8 letter gives 0. The result stays within 0 to 26, so it can index the count array
// unchecked.
int letterOf(std::string_view name) {
    if (name.empty()) return 0;
    const char c = name.front();
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
    return 0;
}

} // namespace

FileListSections::Rows FileListSections::rows(const std::vector<FileListEntry>& files, const std::string& sortType,
                                              bool ascending) {
    Rows sections;
    if (sortType == kSortByName && files.size() >= kFewestToSplit) {
        // Counted first, so each section is filled in room of its size.
        std::array<std::size_t, kIndexCount> counts{};
        for (const auto& file : files) ++counts[std::size_t(letterOf(file.fileName()))];
        // Counts the letters in use, not the items: a hundred names under A to D still fall
        // through to the single section.
        if (std::size_t(std::count_if(counts.begin(), counts.end(), [](std::size_t n) { return n > 0; })) >=
            kFewestSections) {
            std::array<std::vector<std::size_t>*, kIndexCount> byLetter{};
            for (int letter = 0; letter < kIndexCount; ++letter) {
                if (counts[std::size_t(letter)] == 0) continue;
                // Descending gives A (1) key 25 and "#" (0) key 26. The pointer kept below stays
                // valid because std::map does not move its elements on insertion.
                auto& rows = sections[ascending ? letter : kIndexCount - 1 - letter];
                rows.reserve(counts[std::size_t(letter)]);
                byLetter[std::size_t(letter)] = &rows;
            }
            for (std::size_t i = 0; i < files.size(); ++i) {
                byLetter[std::size_t(letterOf(files[i].fileName()))]->push_back(i);
            }
            return sections;
        }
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
