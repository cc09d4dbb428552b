#pragma once
// For fuzzers whose input is a script of choices: read a byte at a time, zeros once it ends.

#include <cstdint>

namespace fuzz {

struct ScriptInput {
    const std::uint8_t* at;
    const std::uint8_t* end;
    bool empty() const { return at == end; }
    std::uint8_t byte() { return at == end ? 0 : *at++; }
};

} // namespace fuzz
