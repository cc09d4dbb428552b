#pragma once
// Pen model codes as the advertised name gives them, and what the SDK derives from a code:
// the signal strength needed before connecting, and the names the help link uses.

#include <cstdint>
#include <string>
#include <string_view>

namespace quill {

namespace QuillModel {
constexpr std::uint32_t None = 0;
constexpr std::uint32_t Touch = 2;            // "JT"
constexpr std::uint32_t Script = 3;           // "JN"
constexpr std::uint32_t TouchFinePoint = 4;   // "JP"
constexpr std::uint32_t Ink = 5;              // "Ink", "AM"
constexpr std::uint32_t ScriptFinePoint = 6;  // "JS"
constexpr std::uint32_t TouchFinePointTwo = 7;  // "JPS"
}  // namespace QuillModel

// The first matching prefix wins; "JPS" is tried before "JP".
std::uint32_t quillModelValue(std::string_view advertisedName);

// dBm; 127 for no pen, which no reading can meet.
int minimumSignalStrengthForModel(std::uint32_t model);

// "Off", "Scanning", "Pairing", "Connected", "Disconnected", else "Undefined".
std::string stringWithConnectionStatus(std::uint32_t status);
// "JT4", "JS", "JTPP", "Sturdy", "JSPP", else "Undefined".
std::string stringWithModel(std::uint32_t model);

}  // namespace quill
