#pragma once
// One entry of a directory listing from the server, its sub-fields in the record's order.
// `type` is "DIRECTORY", "FILE" or "APPLICATION"; `iconFileName` names the icon file the
// server sends into the Client's temporary file directory. A value.
//
// An entry read from a list views its texts where they lie in the list's bytes, a
// ListRecord it shares with the list's other entries: a list of thousands costs one copy of
// its bytes, and an entry neither allocates nor frees anything of its own. An entry made from
// texts of its own copies them into bytes of its own. Views handed out stay valid while the
// entry, or a copy of it, lives.

#include <array>
#include <cstddef>
#include <string_view>

#include "Classes/connection/ListRecord.h"

namespace trevlin {

class FileListEntry final {
public:
    // The sub-fields' places, in the record's order.
    enum Field : std::size_t { kFileNameAt, kPathAt, kIconFileNameAt, kCreationTimeAt, kTypeAt, kFieldCount };
    using Texts = std::array<std::string_view, kFieldCount>;

    FileListEntry() = default;
    // An entry holding a copy of the texts, in one allocation.
    FileListEntry(std::string_view fileName, std::string_view path, std::string_view iconFileName,
                  std::string_view creationTime, std::string_view type);
    // An entry viewing `texts` where they lie, in `record`, and sharing the record: nothing is
    // copied.
    FileListEntry(const ListRecord& record, const Texts& texts) : record_(record), texts_(texts) {}

    std::string_view fileName() const { return texts_[kFileNameAt]; }
    std::string_view path() const { return texts_[kPathAt]; }
    std::string_view iconFileName() const { return texts_[kIconFileNameAt]; }
    std::string_view creationTime() const { return texts_[kCreationTimeAt]; }
    std::string_view type() const { return texts_[kTypeAt]; }

    // Equal texts, wherever they lie.
    bool operator==(const FileListEntry& other) const { return texts_ == other.texts_; }

private:
    // The list's bytes the texts view, shared with the list's other entries.
    ListRecord record_;
    Texts texts_{};
};

} // namespace trevlin
