#include "Classes/shell/TwitterUtils.h"

#include "Classes/connection/Utils.h"
#include "platform/values/Crypto.h"

namespace trevlin {

pf::Data TwitterUtils::generateSignatureOverString(std::string_view text, std::string_view secret) {
    return pf::hmac(pf::DigestAlgorithm::SHA1, secret, text);
}

std::string TwitterUtils::encodeData(const pf::Data& data) { return Utils::base64StringFromData(data, 0); }

} // namespace trevlin
