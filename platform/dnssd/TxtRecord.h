#pragma once
// DNS-SD TXT records (RFC 6763 section 6) between their wire form and a dictionary.
//
// Wire form: a sequence of strings, each one length byte followed by that many bytes,
// "key=value" or a bare "key". Reading: keys compare case-insensitively (ASCII) and the
// first occurrence wins; a bare key is a boolean attribute, present with no value (null),
// whereas "key=" has an empty value; empty strings and strings starting with "=" are
// skipped; a length byte that runs past the end drops that string and the rest.
// Writing: keys in the dictionary's order; an empty dictionary gives the single empty
// string (one zero byte), as a TXT record may not be empty.

#include <optional>
#include <map>
#include <string>

#include "platform/values/Data.h"

namespace pf {

struct TxtKeyLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// Key -> value; std::nullopt for a boolean attribute without "=".
using TxtRecordDictionary = std::map<std::string, std::optional<Data>, TxtKeyLess>;

class TxtRecord final {
public:
    static TxtRecordDictionary dictionaryFromTXTRecordData(const Data& txtData);
    // Null when a key is empty or holds "=", or a key=value string exceeds 255 bytes.
    static std::optional<Data> dataFromTXTRecordDictionary(const TxtRecordDictionary& dictionary);
};

} // namespace pf
