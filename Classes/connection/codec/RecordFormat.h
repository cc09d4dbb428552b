#pragma once
// The bytes that frame command records and file blocks, shared by every reader and writer of
// records (the app's connection and the widget). Nothing is escaped: a field never holds a
// separator, and readers split blindly.

#include <string_view>

namespace trevlin {

class RecordFormat final {
public:
    RecordFormat() = delete;

    // Between two fields of a record.
    static constexpr char kFieldSeparator = '\x1e';
    // After a record on streams and in text frames; a UDP datagram holds one record without it.
    static constexpr char kRecordEnd = '\x04';
    // Inside one field holding a list: between items, and between the sub-fields of an item.
    static constexpr char kListItemSeparator = '\x1d';
    static constexpr char kListFieldSeparator = '\x1f';

    // A file block: kFileInfo, name 0x1E size, kFileStart, raw bytes, kFileEnd; no record end.
    static constexpr std::string_view kFileInfo = "$$FILEINFO$$";
    static constexpr std::string_view kFileStart = "$$FILESTART$$";
    static constexpr std::string_view kFileEnd = "$$FILEEND$$";
};

} // namespace trevlin
