#pragma once
// Keeps the access token in the keychain (never in the settings), as a small JSON object
// with the keys "token" and "secret". Cheap to create; thread-safe as the keychain is.

#include <optional>

#include "Classes/shell/TwitterToken.h"
#include "platform/storage/Keychain.h"

namespace trevlin {

class TwitterTokenStore final {
public:
    static constexpr const char* kAccessGroup = "com.halvenworks.trevlin";
    static constexpr const char* kService = "Twitter";
    static constexpr const char* kAccount = "Token";

    TwitterTokenStore() : keychain_(kAccessGroup) {}

    // The stored token; nothing when none is stored or the item does not read as one (either
    // half missing, not a string or empty).
    std::optional<TwitterToken> load() const;
    bool save(const TwitterToken& token);
    void clear();

private:
    pf::Keychain keychain_;
};

} // namespace trevlin
