#pragma once
// The analytics' keyed archives: a root value (dictionaries of named fields) written as
// "TLYA", a big-endian uint16 format version, then the value as a binary property list.
// Reading refuses other magic, other versions and malformed bodies. Stateless.

#include <optional>
#include <string>

#include "analytics/TallyProtocolData.h"
#include "platform/values/Data.h"
#include "platform/values/Value.h"

namespace tally {

class TallyArchive final {
public:
    TallyArchive() = delete;

    static constexpr std::uint16_t kVersion = 1;

    static std::optional<pf::Data> archivedData(const pf::Value& root);
    static std::optional<pf::Value> unarchive(const pf::Data& data);

    // Writes atomically and marks the file as kept out of backups; false on failure.
    static bool archiveToFile(const pf::Value& root, const std::string& path);
    // Nothing for an empty path or a missing file. An archive read whole but damaged is
    // deleted and reads as nothing; a file that could not be read at all (no descriptors
    // left, an I/O error) is kept for a later try, reads as nothing and sets `unreadable`.
    static std::optional<pf::Value> safeUnarchiveObjectWithFile(const std::string& path, bool* unreadable = nullptr);

    // Text as an archive holds it: the text itself when it is UTF-8 without a NUL, else
    // each ill-formed part and each NUL made U+FFFD. One value an archive refuses would
    // refuse the whole archive.
    static std::string archivableText(std::string_view text);
    // A date as an archive holds it: a date, or its seconds since 1970 where an archive
    // holds no such date (before 1933, after 2069). `dateIn` reads either back.
    static pf::Value dateValue(const pf::Date& date);
    static TallyDate dateIn(const pf::Value& value);
};

} // namespace tally
