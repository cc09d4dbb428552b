#pragma once
// How the dock asks for the icon of an application the computer has no icon for. The shell
// fills it with the maker's web service (http/https only, size cap, time-out); the modules
// library cannot reach that service itself. The completion runs through `executor` once,
// with the image bytes or nothing.

#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Executor.h"
#include "platform/values/Data.h"

namespace trevlin {

using AppIconFetch = std::function<void(const std::string& appName, const std::string& version,
                                        pf::Executor executor,
                                        std::function<void(std::optional<pf::Data>)> completion)>;

} // namespace trevlin
