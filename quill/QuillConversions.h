#pragma once
// The byte forms of the pen's characteristic values: command words, LED colours, texts,
// battery readings and the calibration word. Pure functions; none reads past its input.

#include <cstdint>
#include <string>

#include "platform/values/Color.h"
#include "platform/values/Data.h"

namespace quill {

// Command words written to the measurement-interval characteristic.
namespace QuillCommandWord {
constexpr std::uint16_t InUse = 20;
constexpr std::uint16_t StandBy = 4000;
constexpr std::uint16_t Calibrate = 0x2000;
constexpr std::uint16_t PowerOff = 0x5000;
constexpr std::uint16_t PowerOffConfirm = 0x0FFF;
constexpr std::uint16_t LedOff = 0x3000;
constexpr std::uint16_t LedRed = 0x3001;
constexpr std::uint16_t LedGreen = 0x3002;
constexpr std::uint16_t ReceiverGain = 0x4000;
constexpr std::uint16_t TransmitterPower = 0x7000;
constexpr std::uint16_t SecondTransmitterOff = 0x9000;
constexpr std::uint16_t SecondTransmitterOn = 0x9001;
}  // namespace QuillCommandWord

// Two bytes, little-endian: the low 16 bits of `interval`.
pf::Data quillDataWithMeasurementInterval(std::uint32_t interval);
// R, G, B: each component times 255, truncated (NaN as 0).
pf::Data quillDataWithColor(const pf::Color& color);
// The three colour bytes and a transition byte (0 below 0 s or NaN, 255 at 4 s and above).
pf::Data quillDataWithColor(const pf::Color& color, double transitionTime);
// Exactly three bytes give the colour, except 0, 0, 0; anything else is the clear colour.
pf::Color quillColor(const pf::Data& data);
// The bytes before the first zero byte, as UTF-8 (invalid sequences replaced).
std::string quillString(const pf::Data& data);
// The first byte; 0 for no bytes.
std::uint32_t quillBatteryLevel(const pf::Data& data);
// The first two bytes, little-endian; 0 when fewer came.
std::uint16_t forceValue(const pf::Data& data);

}  // namespace quill
