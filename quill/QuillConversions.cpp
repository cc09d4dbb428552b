/*
 * Packs numbers and colours into the short byte strings exchanged with the pen and unpacks
 * received ones, testing lengths before reading.
 */
#include "quill/QuillConversions.h"

#include <algorithm>

#include "platform/values/Text.h"

namespace quill {
namespace {

// NaN passes through a clamp, and its cast to a byte is undefined: it counts as 0.
std::uint8_t colorByte(double component) {
    if (!(component > 0)) return 0;
    // The upper clamp keeps the cast within a byte; 0.5 gives 127.5, cut to 127.
    return static_cast<std::uint8_t>(std::min(component, 1.0) * 255.0);
}

}  // namespace

pf::Data quillDataWithMeasurementInterval(std::uint32_t interval) {
    // StandBy, 4000 or 0x0FA0, becomes A0 0F.
    return {static_cast<std::uint8_t>(interval & 0xFF), static_cast<std::uint8_t>((interval >> 8) & 0xFF)};
}

pf::Data quillDataWithColor(const pf::Color& color) {
    return {colorByte(color.red), colorByte(color.green), colorByte(color.blue)};
}

pf::Data quillDataWithColor(const pf::Color& color, double transitionTime) {
    pf::Data data = quillDataWithColor(color);
    const double t = std::min(transitionTime, 4.0);
    // Each second is worth 63.75 steps, so 1 s gives 63. The negated test also catches NaN, which
    // std::min lets through in this argument order.
    data.push_back(!(t >= 0) ? 0 : static_cast<std::uint8_t>(t * 255.0 * 0.25));
    return data;
}

pf::Color quillColor(const pf::Data& data) {
    // Black therefore does not survive a round trip through quillDataWithColor: it comes back as
    // clear.
    if (data.size() != 3 || (data[0] == 0 && data[1] == 0 && data[2] == 0)) return pf::Color::clear();
    return {data[0] / 255.0, data[1] / 255.0, data[2] / 255.0, 1.0};
}

std::string quillString(const pf::Data& data) {
    // Without a zero byte the whole input is the text.
    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    return pf::decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::size_t>(end - data.begin())));
}

std::uint32_t quillBatteryLevel(const pf::Data& data) { return data.empty() ? 0 : data[0]; }

std::uint16_t forceValue(const pf::Data& data) {
    if (data.size() < 2) return 0;
    return static_cast<std::uint16_t>(data[0] | (data[1] << 8));
}

}  // namespace quill
