#pragma once
// The air's frame codec (format in AIR.md): a frame is a 32-bit big-endian length and that
// many bytes of items, each item a 32-bit big-endian length and its bytes. Items are byte
// strings held in std::string. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pf::air {

using Items = std::vector<std::string>;

// Frames larger than this are refused on both sides: no member needs more, and a corrupt
// length must not make a reader allocate without bound.
constexpr std::uint32_t kMaxFrameBytes = 1u << 20;

// Appends the frame of `items` to `out`.
void encodeFrame(const Items& items, std::string& out);
// The items of one frame body; nothing when an item runs past the end.
std::optional<Items> decodeBody(const char* body, std::size_t size);

// A frame as a member receives it: the hub has put in who sent it, the signal strength
// between the two members and whether they are paired.
struct Frame final {
    std::string kind;
    std::string from;
    int rssi = 0;
    bool paired = false;
    Items payload;
};
// The received frame the items make; nothing when they are too few.
std::optional<Frame> frameFromItems(Items items);

} // namespace pf::air
