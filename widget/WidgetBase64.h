#pragma once
// Base64 as the server writes icons: the standard alphabet; characters outside it are
// skipped, and decoding ends at the first '='. Stateless; any thread.

#include <string_view>

#include "platform/values/Data.h"

namespace trevlin::widget {

pf::Data base64DataFromString(std::string_view text);

} // namespace trevlin::widget
