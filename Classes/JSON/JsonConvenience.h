#pragma once
// One-call reading and writing with a fresh reader or writer each time. On failure each
// logs its name and the whole error trace and answers std::nullopt. Thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "Classes/JSON/JsonValue.h"

namespace trevlin {

// An object or array as compact text.
std::optional<std::string> JSONRepresentation(const JsonValue& value);
// Any value as compact text.
std::optional<std::string> JSONFragment(const JsonValue& value);
// Text holding an object or array.
std::optional<JsonValue> JSONValue(std::string_view text);
// Text holding any one value.
std::optional<JsonValue> JSONFragmentValue(std::string_view text);

} // namespace trevlin
