#include "Classes/shell/TwitterUtils.h"

#include "Classes/connection/Utils.h"
#include "platform/values/Crypto.h"

namespace trevlin {

pf::Data TwitterUtils::generateSignatureOverString(std::string_view text, std::string_view secret) {
    return pf::hmac(pf::DigestAlgorithm::SHA1, secret, text);
}

std::string TwitterUtils::encodeData(const pf::Data& data) { return Utils::base64StringFromData(data, 0); }

void TwitterUtils::wipe(std::string& secret) {
    // Bytes past the size may hold an older, longer value.
    secret.resize(secret.capacity());
    // Volatile, so that stores right before the release are not dropped as dead.
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
    secret.shrink_to_fit();
}

} // namespace trevlin
