#pragma once
// A 128-bit universally unique identifier, as the platform makes and prints them: new ones
// are version 4 (random, RFC 4122 variant) from the cryptographic random source; the text
// form is the canonical 8-4-4-4-12 hexadecimal in upper case. A value; cheap to copy.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

class Uuid final {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A new random UUID. Throws pf::Exception when the random source fails, which leaves
    // nothing sound to build an identifier from.
    static Uuid create();
    // The UUID that canonical text spells, in either case; std::nullopt for anything else.
    static std::optional<Uuid> parse(std::string_view text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string string() const;
    const Bytes& bytes() const { return bytes_; }

    bool operator==(const Uuid& other) const = default;

private:
    Bytes bytes_;
};

} // namespace pf
