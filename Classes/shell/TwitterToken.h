#pragma once
// An OAuth access token: what a login earns and every later request carries. The secret
// never leaves this value except to sign; description() shows neither half.

#include <string>

namespace trevlin {

struct TwitterToken {
    std::string token;
    std::string secret;

    std::string description() const { return "<TwitterToken>"; }
    bool operator==(const TwitterToken&) const = default;
};

} // namespace trevlin
