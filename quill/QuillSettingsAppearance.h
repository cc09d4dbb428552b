#pragma once
// The settings screens' default colours and the writing styles' names as the screens show
// them. Colours are given on 0..255 by the vendor's design.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/values/Color.h"

namespace quill {

constexpr pf::Color quillColor(double red, double green, double blue, double alpha = 1) {
    return {red / 255.0, green / 255.0, blue / 255.0, alpha};
}

constexpr pf::Color quillPrimaryColor() { return quillColor(239, 58, 71); }
constexpr pf::Color quillSecondaryColor() { return quillColor(250, 250, 252); }
constexpr pf::Color quillTableViewCellBackgroundColor() { return pf::Color::white(1); }
constexpr pf::Color quillSelectedTableViewCellColor() { return quillColor(142, 142, 147, 0.4); }
constexpr pf::Color quillSeparatorColor() { return quillColor(200, 200, 204); }
constexpr pf::Color quillTextColor() { return quillColor(63, 63, 63); }
constexpr pf::Color quillDetailTextColor() { return quillColor(200, 200, 204); }
constexpr pf::Color quillHeaderTextColor() { return quillColor(109, 109, 113); }

// "Right Vertical" .. "Left Horizontal" for styles 0..5; nothing for any other value.
std::optional<std::string> quillWritingStyleName(std::uint64_t style);

}  // namespace quill
