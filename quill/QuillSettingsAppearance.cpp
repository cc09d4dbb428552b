/*
 * Looks up a writing style's display name by using its number as the index into a fixed table, so
 * the order of the names matters.
 */
#include "quill/QuillSettingsAppearance.h"

#include <array>

namespace quill {

std::optional<std::string> quillWritingStyleName(std::uint64_t style) {
    static constexpr std::array<const char*, 6> kNames = {"Right Vertical", "Right Average", "Right Horizontal",
                                                          "Left Vertical",  "Left Average",  "Left Horizontal"};
    if (style >= kNames.size()) return std::nullopt;
    return kNames[style];
}

}  // namespace quill
