#pragma once
// The two primitives of OAuth 1.0 HMAC-SHA1 signing, and the wiping of a secret held in a
// string. Stateless; any thread.

#include <string>
#include <string_view>

#include "platform/values/Data.h"

namespace trevlin {

class TwitterUtils final {
public:
    TwitterUtils() = delete;
    // HMAC-SHA1 (20 bytes) of the text's bytes under the key's bytes.
    static pf::Data generateSignatureOverString(std::string_view text, std::string_view secret);
    // Standard Base64 with "=" padding, on one line.
    static std::string encodeData(const pf::Data& data);
    // Overwrites every byte of the string's buffer, then empties it and lets the buffer go:
    // a password must not outlive its use in memory that is merely released.
    static void wipe(std::string& secret);
};

} // namespace trevlin
