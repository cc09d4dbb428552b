/*
 * Helpers for joining record fields, searching and Base64-coding bytes, comparing versions,
 * formatting, alerts, and files in the documents directory. They work on their arguments and hold
 * no changing state in memory; what lasts is the history of shown tips in the user defaults and
 * the files written. Reading and writing build the path with the same method, so the same name and
 * directory lead to the same file.
 */
#include "Classes/connection/Utils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>

#include "Classes/connection/codec/RecordFormat.h"
#include "platform/device/Device.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/values/PercentEncoding.h"
#include "platform/values/Crypto.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace trevlin {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time as the reverse of the alphabet: 'A' gives 0, '/' gives 63, and -1 marks
// the bytes that carry no value.
constexpr std::array<std::int8_t, 256> makeBase64Values() {
    std::array<std::int8_t, 256> values{};
    for (auto& v : values) v = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr auto kBase64Values = makeBase64Values();

// Reads up to three numbers; missing or non-numeric ones stay 0, since from_chars leaves its
// target alone when no digits match. "4.2" gives {4, 2, 0}.
std::array<int, 3> versionParts(std::string_view version) {
    std::array<int, 3> parts{0, 0, 0};
    std::size_t index = 0;
    for (std::string_view rest = version; index < parts.size(); ++index) {
        std::size_t dot = rest.find('.');
        std::string_view part = rest.substr(0, dot);
        std::from_chars(part.data(), part.data() + part.size(), parts[index]);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

} // namespace

std::string Utils::getCommandString(const std::vector<std::string>& fields) {
    return joinArray(fields, std::string_view(&RecordFormat::kFieldSeparator, 1));
}

std::string Utils::joinArray(const std::vector<std::string>& items, std::string_view delim) {
    std::size_t total = items.empty() ? 0 : delim.size() * (items.size() - 1);
    for (const auto& item : items) total += item.size();
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += delim;
        out += items[i];
    }
    return out;
}

std::string Utils::getCommandStringVar(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (auto t : texts) out += t;
    return out;
}

// Searches within range, but the location returned counts from the start of data. Null data gives
// {0, 0} and not kNotFound, so a caller has to tell that case apart itself.
Utils::Range Utils::rangeOfData(const pf::Data& pattern, const pf::Data* data, Range range) {
    if (!data) return {0, 0};
    // Both ends are clipped without adding an unchecked length, which could overflow: on 10 bytes,
    // {8, 5} searches bytes 8 and 9, and {12, 5} searches nothing.
    const std::size_t begin = std::min(range.location, data->size());
    const std::size_t end = std::min(data->size(), begin + std::min(range.length, data->size() - begin));
    if (pattern.empty() || end - begin < pattern.size()) return {kNotFound, 0};
    auto hit = std::search(data->begin() + static_cast<std::ptrdiff_t>(begin),
                           data->begin() + static_cast<std::ptrdiff_t>(end), pattern.begin(), pattern.end());
    if (hit == data->begin() + static_cast<std::ptrdiff_t>(end)) return {kNotFound, 0};
    return {static_cast<std::size_t>(hit - data->begin()), pattern.size()};
}

// Encodes three bytes as four characters and pads a short last group with '='. The single byte
// 0x4D makes the group 0x4D0000, indexes 19 and 16, and so "TQ==". Lines break only between
// groups, so a lineLength of 10 breaks after 12 characters, and a full last line gets its break
// too.
std::string Utils::base64StringFromData(const pf::Data& data, std::size_t lineLength) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4 + (lineLength ? data.size() / lineLength + 1 : 0));
    std::size_t lineCount = 0;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, data.size() - i);
        std::uint32_t group = std::uint32_t(data[i]) << 16;
        if (n > 1) group |= std::uint32_t(data[i + 1]) << 8;
        if (n > 2) group |= data[i + 2];
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += n > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? kBase64Alphabet[group & 63] : '=';
        lineCount += 4;
        if (lineLength > 0 && lineCount >= lineLength) {
            out += '\n';
            lineCount = 0;
        }
    }
    return out;
}

// Collects six bits a character and emits a byte once eight are there: "TQ==" gathers 12 bits,
// emits 0x4D and drops the 4 left over. Characters outside the alphabet, such as line breaks, are
// skipped, but the first '=' ends the input.
pf::Data Utils::base64DataFromString(std::string_view text) {
    pf::Data out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (c == '=') break;
        const int value = kBase64Values[c];
        if (value < 0) continue;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xff));
        }
    }
    return out;
}

std::string Utils::urlencode(std::string_view text) { return pf::percentEncoded(text); }

std::string Utils::normalizePath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The step to the next unit is taken at 1023, so 1023 bytes print as "1.0 KB"; 1536 give "1.5 KB".
// Sizes past the last unit stay in GB.
std::string Utils::stringFromFileSize(float size) {
    if (size < 1023) return pf::formatC("%i bytes", static_cast<int>(size));
    static constexpr const char* kUnits[] = {"%1.1f KB", "%1.1f MB", "%1.1f GB"};
    std::size_t unit = 0;
    size /= 1024;
    while (size >= 1023 && unit + 1 < std::size(kUnits)) {
        size /= 1024;
        ++unit;
    }
    return pf::formatC(kUnits[unit], static_cast<double>(size));
}

std::string Utils::md5HexDigest(std::string_view text) {
    return pf::hexDigest(pf::DigestAlgorithm::MD5, text);
}

// True when version equals reference or is later. Parts compare as numbers from the left, so
// "4.10" passes for "4.9".
bool Utils::isVersion(std::string_view version, std::string_view reference) {
    return versionParts(version) >= versionParts(reference);
}

// Asking already marks the tip as shown: the key is stored before true is returned, and later
// calls with it get false.
bool Utils::shouldDisplayTip(const std::string& tipKey) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    pf::Dictionary history = defaults.dictionaryForKey(kTipHistoryKey).value_or(pf::Dictionary{});
    if (history.contains(tipKey)) return false;
    history[tipKey] = pf::Value(true);
    defaults.setObject(pf::Value(std::move(history)), kTipHistoryKey);
    defaults.synchronize();
    return true;
}

std::string Utils::getIPFromBonjourService(const pf::DnsSdResolvedService& service) {
    for (const auto& address : service.addresses) {
        if (address.isIPv4()) return address.host();
    }
    return "0.0.0.0";
}

double Utils::distanceBetweenTwoPoints(pf::Point from, pf::Point to) {
    return std::hypot(to.x - from.x, to.y - from.y);
}

bool Utils::isiOSAtLeastVersion(std::string_view version) {
    return isVersion(pf::Device::current().systemVersion(), version);
}

// The dot in the prefix keeps a version such as "30.1" from matching.
bool Utils::isiPhoneOS3() { return pf::Device::current().systemVersion().starts_with("3."); }

bool Utils::isiPhoneOS4() { return pf::Device::current().systemVersion().starts_with("4."); }

void Utils::msgBox(const std::string& message) { displayAlertText(message, ""); }

void Utils::displayAlertText(const std::string& message, const std::string& title) {
    std::make_shared<pf::AlertView>(title, message, std::weak_ptr<pf::AlertViewDelegate>{}, "OK")->show();
}

void Utils::printFrame(const pf::Rect& frame, const std::string& title) {
    pf::logf(pf::LogLevel::Info, "%s X=%f Y=%f W=%f H=%f", title.c_str(), frame.origin.x, frame.origin.y,
             frame.size.width, frame.size.height);
}

std::string Utils::getDocumentDirectoryInDirectory(const std::string& directory, const std::string& filename) {
    std::string path = pf::Directories::documentsDirectory();
    if (!directory.empty()) path += "/" + directory;
    return path + "/" + filename;
}

void Utils::writeFileNamed(const std::string& name, const pf::Data& data, const std::string& directory) {
    // Empty data writes nothing and leaves an earlier file of that name as it was.
    if (data.empty()) return;
    if (!directory.empty()) {
        const std::string folder = pf::Directories::documentsDirectory() + "/" + directory;
        if (!pf::FileUtil::fileExists(folder)) pf::FileUtil::createDirectory(folder);
    }
    pf::FileUtil::writeAtomically(getDocumentDirectoryInDirectory(directory, name), data);
}

std::optional<pf::Data> Utils::readFileNamed(const std::string& name, const std::string& directory) {
    return pf::FileUtil::readFile(getDocumentDirectoryInDirectory(directory, name));
}

} // namespace trevlin
