#pragma once
// Class-level helpers shared by the whole app: record joining, Base64, URL escaping, file
// size texts, digests and version comparison. Stateless; safe from any thread, except the
// tip record, which keeps its history in the settings and belongs to the main thread.

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Data.h"

namespace trevlin {

class Utils final {
public:
    Utils() = delete;

    // --- Records --------------------------------------------------------------------------
    // The fields joined by 0x1E: one record without its end byte.
    static std::string getCommandString(const std::vector<std::string>& fields);
    static std::string joinArray(const std::vector<std::string>& items, std::string_view delim);
    // The texts run together without any separator.
    static std::string getCommandStringVar(std::initializer_list<std::string_view> texts);

    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
        bool operator==(const Range&) const = default;
    };
    static constexpr std::size_t kNotFound = std::numeric_limits<std::ptrdiff_t>::max();
    // First occurrence of `pattern` inside `range` of `data`: {kNotFound, 0} when absent,
    // {0, 0} when there is no buffer. A range reaching past the buffer is cut to it.
    static Range rangeOfData(const pf::Data& pattern, const pf::Data* data, Range range);

    // --- Text and data --------------------------------------------------------------------
    // Standard Base64 with "=" padding; with lineLength > 0 a "\n" follows the four-character
    // group with which the running count reaches or passes lineLength.
    static std::string base64StringFromData(const pf::Data& data, std::size_t lineLength);
    // Characters outside the alphabet are skipped; "=" ends the data.
    static pf::Data base64DataFromString(std::string_view text);
    // Percent-escapes every UTF-8 byte but the unreserved characters, so the result is safe
    // as one query value ("&", "=", "?", "+" and "#" are escaped).
    static std::string urlencode(std::string_view text);
    static std::string normalizePath(std::string_view path);
    static std::string stringFromFileSize(float size);
    static std::string md5HexDigest(std::string_view text);
    static float absF(float value) { return value < 0 ? -value : value; }

    // --- Versions -------------------------------------------------------------------------
    // Dotted versions compared part by part as integers (major, minor, third; a missing part
    // counts 0): YES when `version` is greater than or equal to `reference`.
    static bool isVersion(std::string_view version, std::string_view reference);

    // --- Tips -----------------------------------------------------------------------------
    // The setting holding the tips already shown: a dictionary whose keys are tip keys.
    static constexpr const char* kTipHistoryKey = "TipHistory";
    // YES the first time it is asked about `tipKey` (which it then records and stores at
    // once), NO ever after: each tip shows once per installation. Main thread.
    static bool shouldDisplayTip(const std::string& tipKey);
};

} // namespace trevlin
