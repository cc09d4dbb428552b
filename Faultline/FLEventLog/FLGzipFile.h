#pragma once
// Compresses one file into a gzip stream (RFC 1952) with the system's zlib, looked up at run
// time: without zlib in reach nothing is packaged, and the caller keeps its files. The
// output of every deflate call is drained, however large, so any input packages.
// Pure function; any thread.

#include <string>

#include "platform/values/Error.h"

namespace faultline {

// The chunk read from the source and the output buffer given to each deflate call.
inline constexpr std::size_t kFLGzipChunkSize = 5120;

// False with `error` set when zlib is missing, a file cannot be read or written, or deflate
// fails; the destination may then hold a partial stream. A new destination is the owner's only.
bool flGzipFile(const std::string& source, const std::string& destination, pf::Error* error = nullptr);

} // namespace faultline
