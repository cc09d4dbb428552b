#pragma once
// Bytes, as the platform passes them around (a data object of the original platform).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

using Data = std::vector<std::uint8_t>;

inline Data dataFromString(std::string_view text) { return Data(text.begin(), text.end()); }
inline std::string stringFromData(const Data& data) { return std::string(data.begin(), data.end()); }

} // namespace pf
