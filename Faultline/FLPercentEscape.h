#pragma once
// Percent escapes for the texts the context keeps (user fields, attribute values, exception
// reasons): every byte outside the unreserved set becomes "%XX". The session file takes
// them off again. Pure functions; any thread, not at crash time.

#include <optional>
#include <string>
#include <string_view>

namespace faultline {

std::string flPercentEscape(std::string_view text);
// Nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> flPercentUnescape(std::string_view text);

} // namespace faultline
