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
#include <cstdint>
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
    // An entry viewing `texts`, which lie in `record`, and sharing the record: nothing is
    // copied.
    FileListEntry(const ListRecord& record, const Texts& texts) : record_(record) {
        const char* const base = record_.text().data();
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            // An empty text may point anywhere.
            if (!texts[i].empty()) spans_[i] = {std::uint32_t(texts[i].data() - base), std::uint32_t(texts[i].size())};
        }
    }

    std::string_view fileName() const { return text(kFileNameAt); }
    std::string_view path() const { return text(kPathAt); }
    std::string_view iconFileName() const { return text(kIconFileNameAt); }
    std::string_view creationTime() const { return text(kCreationTimeAt); }
    std::string_view type() const { return text(kTypeAt); }

    // Equal texts, wherever they lie.
    bool operator==(const FileListEntry& other) const;

private:
    // A text's place in the record's bytes, kept in 32 bits: a list is one record, far under
    // 4 GiB, and a list of 100,000 entries reads fewer cache lines with entries of 64 bytes.
    struct Span {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };

    std::string_view text(Field field) const {
        return {record_.text().data() + spans_[field].at, spans_[field].size};
    }

    // The list's bytes the texts view, shared with the list's other entries.
    ListRecord record_;
    std::array<Span, kFieldCount> spans_{};
};

} // namespace trevlin
