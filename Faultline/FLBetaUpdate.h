#pragma once
// A test build on offer and the texts of its alert (the application's "Faultline" strings
// table first, then the built-in texts). A plain value.

#include <optional>
#include <string>

#include "platform/values/Value.h"

namespace faultline {

struct FLBetaUpdate {
    std::optional<std::string> url;
    std::string version;
    std::string promptMessage;
    std::string promptTitle;
    std::string cancelLabel;
    std::string installLabel;

    static FLBetaUpdate initWithDictionary(const pf::Dictionary& dictionary);
};

} // namespace faultline
