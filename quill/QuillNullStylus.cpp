/*
 * Answers pen requests without a pen. Most methods hand their own text to one helper, which builds
 * the error, fills the slot, calls the block and returns an empty value; isFactoryClean() and the
 * URL enumeration answer by themselves. No state is kept, so requests may come in any order and do
 * not affect one another.
 */
#include "quill/QuillNullStylus.h"

#include "quill/QuillError.h"

namespace quill {
namespace {

// Value is named by the caller because it cannot be deduced; Value() is then an empty optional for
// reads and false for writes. The error slot is filled before the block runs, so a block that
// looks at the slot already finds the error there, and the block has finished by the time the
// method returns.
template <class Value, class Block>
Value fail(const char* description, QuillNullStylus::OptionalError* error, const Block& block) {
    const pf::Error e = QuillNullStylus::errorWithDescription(description);
    if (error) *error = e;
    if (block) block(Value(), e);
    return Value();
}

}  // namespace

// Only the description differs between requests; the failure reason and the recovery suggestion
// are the same for all of them.
pf::Error QuillNullStylus::errorWithDescription(const std::string& description) {
    return quillErrorWithCode(QuillErrorCode::NoStylusAttached,
                              {{pf::Error::kLocalizedDescriptionKey, description},
                               {kLocalizedFailureReasonKey, "There is no main stylus currently attached"},
                               {kLocalizedRecoverySuggestionKey, "Pair a stylus and retry"}});
}

std::optional<pf::Color> QuillNullStylus::readCurrentLEDColor(OptionalError* error, ColorBlock block) const {
    return fail<std::optional<pf::Color>>("Unable to read the current LED color from the stylus", error, block);
}
// The colour and the transition time are ignored, so even an empty colour gives the same failure
// as a valid one.
bool QuillNullStylus::writeCurrentLEDColor(const std::optional<pf::Color>&, double, OptionalError* error, SuccessBlock block) const {
    return fail<bool>("Unable to write the current LED color to the stylus", error, block);
}
void QuillNullStylus::readIdentityLEDColorWithCompletionBlock(ColorBlock block) const {
    // There is no error slot and no return value here, so the block is the one way the failure
    // reaches the caller.
    fail<std::optional<pf::Color>>("Unable to read the identity color from the stylus", nullptr, block);
}
std::optional<pf::Color> QuillNullStylus::readIdentityLEDColor(OptionalError* error) const {
    // The empty block is there to give the template its block type; it tests false and is not
    // called.
    return fail<std::optional<pf::Color>>("Unable to read the identity LED color from the stylus", error, ColorBlock());
}
bool QuillNullStylus::writeIdentityLEDColor(const std::optional<pf::Color>&, OptionalError* error, SuccessBlock block) const {
    return fail<bool>("Unable to write the identity LED color to the stylus", error, block);
}
void QuillNullStylus::readFactoryCleanStateWithCompletionBlock(SuccessBlock block) const {
    fail<bool>("Unable to read factory clean state from the stylus", nullptr, block);
}
// Does not go through fail, so false comes without an error here, while the block form above
// reports false together with one.
bool QuillNullStylus::isFactoryClean(OptionalError*) const { return false; }
std::optional<std::string> QuillNullStylus::readFriendlyName(OptionalError* error, StringBlock block) const {
    return fail<std::optional<std::string>>("Unable to read the friendly name from the stylus", error, block);
}
bool QuillNullStylus::writeFriendlyName(const std::string&, OptionalError* error, SuccessBlock block) const {
    return fail<bool>("Unable to write friendly name to the stylus", error, block);
}
std::optional<std::string> QuillNullStylus::readCurrentURLString(OptionalError* error, StringBlock block) const {
    return fail<std::optional<std::string>>("Unable to read the current URL from the stylus", error, block);
}
bool QuillNullStylus::writeCurrentURLString(const std::string&, OptionalError* error, SuccessBlock block) const {
    return fail<bool>("Unable to write the current URL to the stylus", error, block);
}
// The index is not looked at, so there is no range check and any index fails alike.
std::optional<std::string> QuillNullStylus::readURLStringAtIndex(std::size_t, OptionalError* error, StringBlock block) const {
    return fail<std::optional<std::string>>("Unable to read the URL string from the stylus", error, block);
}
void QuillNullStylus::enumerateURLStringsWithBlock(const URLEnumerationBlock& block) const {
    // Without a block there is nowhere to report the error, so it is not built.
    if (!block) return;
    // The block's signature needs a stop flag, but its value is not read afterwards because there
    // is no second call.
    bool stop = false;
    // Called once with no string and an error, although urlStringsCount() is 0: a caller can tell
    // this failure from an empty list, and must expect the string to be missing.
    block(std::nullopt, QuillStylusStorageStrategy::kCurrentURLIndex,
          errorWithDescription("Unable to enumerate URLs from the stylus"), stop);
}
std::optional<std::string> QuillNullStylus::readOwnerLink(OptionalError* error, StringBlock block) const {
    return fail<std::optional<std::string>>("Unable to read the owner link from the stylus", error, block);
}
bool QuillNullStylus::writeOwnerLink(const std::string&, OptionalError* error, SuccessBlock block) const {
    return fail<bool>("Unable to write the owner link to the stylus", error, block);
}
std::optional<pf::Data> QuillNullStylus::readPreferenceData(OptionalError* error, DataBlock block) const {
    return fail<std::optional<pf::Data>>("Unable to read the preference data from the stylus", error, block);
}
bool QuillNullStylus::writePreferenceData(const pf::Data&, OptionalError* error, SuccessBlock block) const {
    return fail<bool>("Unable to write the preference data to the stylus", error, block);
}
bool QuillNullStylus::resetToFactoryDefaults(OptionalError* error, SuccessBlock block) const {
    return fail<bool>("Unable to reset stylus to factory defaults", error, block);
}

}  // namespace quill
