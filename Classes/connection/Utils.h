#pragma once
// Class-level helpers shared by the whole app: record joining, Base64, URL escaping, file
// size texts, digests, version comparison, one-button alerts, system-version tests, points,
// and files in the app's documents directory. Stateless; safe from any thread, except the
// alerts and the tip record (which keeps its history in the settings): main thread.

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "platform/dnssd/DnsSdService.h"
#include "platform/values/Data.h"
#include "platform/values/Geometry.h"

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

    // The numeric text of the service's first IPv4 address; "0.0.0.0" when it has none.
    static std::string getIPFromBonjourService(const pf::DnsSdResolvedService& service);
    static double distanceBetweenTwoPoints(pf::Point from, pf::Point to);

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
    // The running system's version (pf::Device) is at least `version`.
    static bool isiOSAtLeastVersion(std::string_view version);
    // The running system's version begins "3." (or "4.").
    static bool isiPhoneOS3();
    static bool isiPhoneOS4();

    // --- Alerts and logging (main thread) ---------------------------------------------------
    // An alert with one button "OK" that does nothing more; the first with an empty title.
    static void msgBox(const std::string& message);
    static void displayAlertText(const std::string& message, const std::string& title);
    // Logs "<title> X=<x> Y=<y> W=<width> H=<height>".
    static void printFrame(const pf::Rect& frame, const std::string& title);

    // --- Files in the documents directory ---------------------------------------------------
    // `directory` empty: the documents directory itself; else one level below it.
    static std::string getDocumentDirectoryInDirectory(const std::string& directory, const std::string& filename);
    // Writes atomically, creating the sub-directory when missing; nothing for empty bytes.
    // Failures are ignored (the callers have no use for them).
    static void writeFileNamed(const std::string& name, const pf::Data& data, const std::string& directory);
    // Nothing when the file does not exist (or cannot be read).
    static std::optional<pf::Data> readFileNamed(const std::string& name, const std::string& directory);
};

} // namespace trevlin
