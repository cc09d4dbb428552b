#pragma once
// The application's "Faultline" strings table: "Faultline.strings" in the main bundle, a
// property-list dictionary of key to text. An entry there wins over the server's text and
// the built-in one. Any thread.

#include <string>

namespace faultline {

// The table's text for `key`, else `fallback`.
std::string flLocalizedText(const std::string& key, const std::string& fallback);

} // namespace faultline
