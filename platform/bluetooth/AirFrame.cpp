/*
 * Turns lists of byte strings into length-prefixed frames and back: a reader strips the outer
 * length itself, passes the body to decodeBody and hands the items to frameFromItems, which picks
 * out the fixed ones.
 */
#include "platform/bluetooth/AirFrame.h"

#include <charconv>

namespace pf::air {

namespace {

void putLength(std::uint32_t n, std::string& out) {
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
}

std::uint32_t getLength(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

} // namespace

void encodeFrame(const Items& items, std::string& out) {
    // The items "ab" and "" make a body of 4 + 2 + 4 = 10 bytes, so 14 with the frame's own
    // length.
    std::size_t body = 0;
    for (const auto& item : items) body += 4 + item.size();
    out.reserve(out.size() + 4 + body);
    putLength(static_cast<std::uint32_t>(body), out);
    for (const auto& item : items) {
        putLength(static_cast<std::uint32_t>(item.size()), out);
        out += item;
    }
}

std::optional<Items> decodeBody(const char* body, std::size_t size) {
    Items items;
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 4) return std::nullopt;
        const std::uint32_t n = getLength(body + at);
        at += 4;
        // Here at never passes size, so the subtraction cannot wrap, whatever length the peer
        // claims.
        if (size - at < n) return std::nullopt;
        items.emplace_back(body + at, n);
        at += n;
    }
    return items;
}

std::optional<Frame> frameFromItems(Items items) {
    // Kind, sender, rssi and paired flag must all be there; the payload may be empty.
    if (items.size() < 4) return std::nullopt;
    Frame frame;
    frame.kind = std::move(items[0]);
    frame.from = std::move(items[1]);
    const auto& rssi = items[2];
    if (std::from_chars(rssi.data(), rssi.data() + rssi.size(), frame.rssi).ec != std::errc()) return std::nullopt;
    frame.paired = items[3] == "1";
    frame.payload.assign(std::make_move_iterator(items.begin() + 4), std::make_move_iterator(items.end()));
    return frame;
}

} // namespace pf::air
