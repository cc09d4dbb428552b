/*
 * Refuses each colour read and write on the spot, without contacting the pen. One helper words the
 * error, and each method reports that same error through the out-parameter, then the block, then
 * returns an empty or false answer.
 */
#include "quill/QuillStylusUnsupportedLEDStrategy.h"

#include "quill/QuillError.h"

namespace quill {

// The flag picks the verb, so "current LED color" with reading false gives "Unable to write
// current LED color". Being protected and static, it lets derived strategies word their own
// refusals the same way.
pf::Error QuillStylusUnsupportedLEDStrategy::errorWithItem(const char* item, bool reading) {
    return quillErrorWithCode(QuillErrorCode::NotSupported, std::string("Unable to ") + (reading ? "read " : "write ") + item,
                              "That color setting is not supported on this device");
}

std::optional<pf::Color> QuillStylusUnsupportedLEDStrategy::readIdentityLEDColor(OptionalError* error, ColorBlock block) {
    const auto e = errorWithItem("identity LED color", true);
    if (error) *error = e;
    if (block) block(std::nullopt, e);
    return std::nullopt;
}

// The colour is not looked at, so an empty optional is refused just like a real colour.
bool QuillStylusUnsupportedLEDStrategy::writeIdentityLEDColor(const std::optional<pf::Color>&, OptionalError* error,
                                                              SuccessBlock block) {
    const auto e = errorWithItem("identity LED color", false);
    if (error) *error = e;
    if (block) block(false, e);
    return false;
}

std::optional<pf::Color> QuillStylusUnsupportedLEDStrategy::readCurrentLEDColor(OptionalError* error, ColorBlock block) {
    const auto e = errorWithItem("current LED color", true);
    if (error) *error = e;
    if (block) block(std::nullopt, e);
    return std::nullopt;
}

// The transition time is ignored as well; the block runs before the return, with no delay.
bool QuillStylusUnsupportedLEDStrategy::writeCurrentLEDColor(const std::optional<pf::Color>&, double, OptionalError* error,
                                                             SuccessBlock block) {
    const auto e = errorWithItem("current LED color", false);
    if (error) *error = e;
    if (block) block(false, e);
    return false;
}

}  // namespace quill
