/*
 * Joins an entry's texts into one block of bytes, keeps where each begins and how long it is, and
 * compares entries by those texts rather than by their places.
 */
#include "Classes/connection/FileListEntry.h"

#include <string>

namespace trevlin {

FileListEntry::FileListEntry(std::string_view fileName, std::string_view path, std::string_view iconFileName,
                             std::string_view creationTime, std::string_view type) {
    const Texts given{fileName, path, iconFileName, creationTime, type};
    std::string bytes;
    for (const auto text : given) bytes += text;
    record_ = ListRecord(bytes);
    std::size_t at = 0;
    // "a.txt" followed by "/x" gives the spans {0, 5} and {5, 2}.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        spans_[i] = {std::uint32_t(at), std::uint32_t(given[i].size())};
        at += given[i].size();
    }
}

bool FileListEntry::operator==(const FileListEntry& other) const {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (text(Field(i)) != other.text(Field(i))) return false;
    }
    return true;
}

} // namespace trevlin
