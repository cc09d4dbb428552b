/*
 * Wraps a property list in a short header, writes it to a file and reads it back. A read passes
 * through unarchive, and safeUnarchiveObjectWithFile then sorts failures into missing, damaged and
 * unreadable for now. Callers run doubtful text and dates through archivableText and dateValue
 * before building the root, since one refused value fails the whole archive.
 */
#include "analytics/TallyArchive.h"

#include <cerrno>
#include <limits>

#include "analytics/TallyUtil.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Plist.h"
#include "platform/values/Text.h"

namespace tally {

namespace {
constexpr char kMagic[4] = {'T', 'L', 'Y', 'A'};
// Four magic bytes and two version bytes.
constexpr std::size_t kHeaderSize = 6;
} // namespace

std::optional<pf::Data> TallyArchive::archivedData(const pf::Value& root) {
    const auto body = pf::Plist::dataWithPropertyList(root, pf::Plist::Format::Binary);
    if (!body) return std::nullopt;
    pf::Data data(std::begin(kMagic), std::end(kMagic));
    // Shifting gives the same bytes on any host: version 1 is written as 0, 1. Raising kVersion
    // makes existing files unreadable, and safeUnarchiveObjectWithFile deletes those.
    data.push_back(static_cast<std::uint8_t>(kVersion >> 8));
    data.push_back(static_cast<std::uint8_t>(kVersion));
    data.insert(data.end(), body->begin(), body->end());
    return data;
}

std::optional<pf::Value> TallyArchive::unarchive(const pf::Data& data) {
    // The size test must come first, as it covers the reads of the magic and of bytes 4 and 5.
    if (data.size() < kHeaderSize || !std::equal(std::begin(kMagic), std::end(kMagic), data.begin())) {
        return std::nullopt;
    }
    if (((data[4] << 8) | data[5]) != kVersion) return std::nullopt;
    return pf::Plist::propertyListWithData(pf::Data(data.begin() + kHeaderSize, data.end()));
}

bool TallyArchive::archiveToFile(const pf::Value& root, const std::string& path) {
    const auto data = archivedData(root);
    if (!data || !pf::FileUtil::writeAtomically(path, *data)) return false;
    TallyUtil::addSkipBackupAttributeToItem(path);
    return true;
}

std::optional<pf::Value> TallyArchive::safeUnarchiveObjectWithFile(const std::string& path, bool* unreadable) {
    if (unreadable) *unreadable = false;
    if (path.empty() || !pf::FileUtil::fileExists(path)) return std::nullopt;
    pf::Error error;
    // A FIFO in the file's place would hold the read until a writer came: anything but a
    // regular file is refused at once and taken for damage.
    const auto data = pf::FileUtil::readRegularFile(path, std::numeric_limits<std::size_t>::max() - 1, &error);
    if (!data) {
        // The file vanished between the check above and the read.
        if (error.code() == ENOENT) return std::nullopt;
        // EINVAL falls through with no data, so the item is removed below like a damaged archive.
        if (error.code() != EINVAL) {
            // Says nothing of the content: a later read may well succeed.
            TallyUtil::logf(1, "Tally: archive kept, it could not be read [%s]", error.localizedDescription().c_str());
            if (unreadable) *unreadable = true;
            return std::nullopt;
        }
    }
    auto root = data ? unarchive(*data) : std::nullopt;
    if (!root) {
        TallyUtil::logf(2, "Tally: unreadable archive removed [%s]", path.c_str());
        pf::FileUtil::removeItem(path);
    }
    return root;
}

std::string TallyArchive::archivableText(std::string_view text) {
    if (pf::isValidUtf8(text) && text.find('\0') == std::string_view::npos) return std::string(text);
    std::string out;
    // The decoded text is valid UTF-8, where a zero byte is always a NUL, so going byte by byte
    // splits no character. "a", NUL, "b" becomes five bytes, the middle three being U+FFFD.
    for (const char c : pf::decodeUtf8Lossy(text)) {
        if (c == '\0') {
            pf::appendUtf8(out, pf::kReplacementCharacter);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

pf::Value TallyArchive::dateValue(const pf::Date& date) {
    if (pf::Plist::isPropertyList(pf::Value(date))) return date;
    return date.unixTime();
}

TallyDate TallyArchive::dateIn(const pf::Value& value) {
    if (const auto* date = value.asDate()) return *date;
    if (const auto* seconds = value.asReal()) return pf::Date::fromUnixTime(*seconds);
    return std::nullopt;
}

} // namespace tally
