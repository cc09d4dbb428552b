/*
 * Converts between the bytes of a TXT record and a dictionary whose ordering ignores ASCII case.
 * Reading steps from length byte to length byte and keeps what it can, while writing gives up
 * entirely at the first entry that cannot be encoded.
 */
#include "platform/dnssd/TxtRecord.h"

#include <algorithm>

namespace pf {

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr std::size_t kMaxStringLength = 255;
} // namespace

bool TxtKeyLess::operator()(const std::string& a, const std::string& b) const {
    // Keys that differ only in ASCII case are equivalent here, so the map holds "Path" and "path"
    // as one entry.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

TxtRecordDictionary TxtRecord::dictionaryFromTXTRecordData(const Data& txtData) {
    TxtRecordDictionary dictionary;
    std::size_t pos = 0;
    while (pos < txtData.size()) {
        const std::size_t length = txtData[pos];
        const std::size_t start = pos + 1;
        // With bytes 3, 'a', '=' the string would end at 4, past the size of 3; entries already
        // read are kept.
        if (start + length > txtData.size()) break;
        // Advanced before the key check, so that skipping a string still moves on to the next.
        pos = start + length;
        const auto first = txtData.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = first + static_cast<std::ptrdiff_t>(length);
        const auto equals = std::find(first, last, '=');
        if (equals == first) continue;  // empty string, or no key
        std::string key(first, equals);
        std::optional<Data> value;
        if (equals != last) value = Data(equals + 1, last);
        dictionary.emplace(std::move(key), std::move(value));  // keeps the first occurrence
    }
    return dictionary;
}

std::optional<Data> TxtRecord::dataFromTXTRecordDictionary(const TxtRecordDictionary& dictionary) {
    if (dictionary.empty()) return Data{0};
    Data out;
    for (const auto& [key, value] : dictionary) {
        if (key.empty() || key.find('=') != std::string::npos) return std::nullopt;
        // Key "a" with value "1" gives 1 + 1 + 1 = 3; the limit below keeps the cast to one byte
        // lossless.
        const std::size_t length = key.size() + (value ? 1 + value->size() : 0);
        if (length > kMaxStringLength) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), key.begin(), key.end());
        if (value) {
            out.push_back('=');
            out.insert(out.end(), value->begin(), value->end());
        }
    }
    return out;
}

} // namespace pf
