#pragma once
// What the pen bridge server hands its delegate (the pen engine): every well-formed datagram,
// decoded. The relay on the other side owns the pen; these messages are all the engine sees of it.

#include <array>
#include <cstdint>

namespace kestrel {

// 12 bytes on the wire, little-endian; the three bytes after `data` are padding.
struct nwkestrelbridgeMessage {
    std::int32_t type = 0;
    std::uint8_t length = 0;  // set by the sender, not examined
    std::array<std::uint8_t, 4> data{};
};

// 16 bytes on the wire; nobody reads it.
struct nwkestrelbridgeHeader {
    std::int32_t word = 0;
    std::array<std::uint8_t, 8> bytes{};
    std::array<std::uint8_t, 4> flags{};
};

// Called on the main queue.
class NWKestrelNetServerDelegate {
public:
    enum MessageType : std::int32_t {
        TipDown = 1,
        TipUp = 2,
        ButtonDown = 3,
        ButtonUp = 4,
        Pressure = 5,
        Connect = 6,
        Disconnect = 7,
    };

    virtual ~NWKestrelNetServerDelegate() = default;
    virtual void netServerDidReceiveMessage(const nwkestrelbridgeMessage& message) = 0;
    virtual void netServerDidReceiveHeader(const nwkestrelbridgeHeader& header) = 0;
};

} // namespace kestrel
