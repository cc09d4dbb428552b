#pragma once
// For fuzzers that check a reader gives the same result whatever pieces its bytes arrive in:
// the input's first kSeedSize bytes choose the cuts, the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

constexpr std::size_t kSeedSize = 8;

struct SplitInput {
    std::span<const std::uint8_t> stream;
    std::vector<std::span<const std::uint8_t>> pieces;
};

inline SplitInput splitInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t state = 0;
    const std::size_t seedSize = size < kSeedSize ? size : kSeedSize;
    for (std::size_t i = 0; i < seedSize; ++i) state = (state << 8) | data[i];
    SplitInput input{std::span(data + seedSize, size - seedSize), {}};
    // splitmix64: cheap, and every seed gives its own run of cuts.
    const auto next = [&state] {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    // Mostly short pieces, where boundaries fall inside markers and headers, now and then a
    // long one and now and then an empty one.
    for (std::size_t at = 0; at < input.stream.size();) {
        const std::uint64_t r = next();
        std::size_t length = r % 8 == 0 ? r % 512 : r % 5 == 0 ? 0 : 1 + r % 24;
        if (length > input.stream.size() - at) length = input.stream.size() - at;
        input.pieces.push_back(input.stream.subspan(at, length));
        at += length;
    }
    return input;
}

} // namespace fuzz
