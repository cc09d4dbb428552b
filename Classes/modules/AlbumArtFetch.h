#pragma once
// How the now-playing panel asks for album art the server did not send. The shell fills it
// with the maker's web service (which refuses anything but http/https, caps the size and
// times out); the modules library cannot reach that service itself. The completion runs
// through `executor` once, with the image bytes or nothing.

#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Executor.h"
#include "platform/values/Data.h"

namespace trevlin {

using AlbumArtFetch = std::function<void(const std::string& artist, const std::string& trackName,
                                         const std::string& albumName, pf::Executor executor,
                                         std::function<void(std::optional<pf::Data>)> completion)>;

} // namespace trevlin
