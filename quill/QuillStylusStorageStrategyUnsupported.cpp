/*
 * Answers storage requests without a radio, a queue or any state. The read and write methods, and
 * the factory-clean query, pass a verb, an item name and a negative answer to one helper, which
 * builds the error and reports it through whichever of the out-parameter and the block the caller
 * supplied. Reset bypasses that helper, because with nothing stored there is nothing left to
 * clear.
 */
#include "quill/QuillStylusStorageStrategyUnsupported.h"

#include "quill/QuillError.h"

namespace quill {
namespace {

// Joins the words into one sentence: "read" and "friendly name" give "Unable to read friendly
// name". The first literal is wrapped in std::string because two plain character pointers cannot
// be added.
pf::Error unsupported(const char* verb, const char* item) {
    return quillErrorWithCode(QuillErrorCode::NotSupported, std::string("Unable to ") + verb + " " + item,
                              "Storage calls are not supported on this device");
}

// The block runs on the calling thread before this returns, so a caller must not hold a lock that
// its block also takes. The out-parameter is filled first, so the block can already see it. Value
// is deduced from the answer, which is why callers pass a typed empty optional.
template <class Value, class Block>
Value refuse(const char* verb, const char* item, QuillStylusStorageStrategy::OptionalError* error, const Block& block,
             Value answer) {
    const pf::Error e = unsupported(verb, item);
    if (error) *error = e;
    if (block) block(answer, e);
    return answer;
}

}  // namespace

bool QuillStylusStorageStrategyUnsupported::isFactoryClean(OptionalError* error, SuccessBlock block) {
    return refuse("read", "factory clean state", error, block, false);
}
std::optional<std::string> QuillStylusStorageStrategyUnsupported::readFriendlyName(OptionalError* error, StringBlock block) {
    return refuse("read", "friendly name", error, block, std::optional<std::string>());
}
bool QuillStylusStorageStrategyUnsupported::writeFriendlyName(const std::string&, OptionalError* error, SuccessBlock block) {
    return refuse("write", "friendly name", error, block, false);
}
std::optional<std::string> QuillStylusStorageStrategyUnsupported::readCurrentURLString(OptionalError* error, StringBlock block) {
    return refuse("read", "URL String", error, block, std::optional<std::string>());
}
bool QuillStylusStorageStrategyUnsupported::writeCurrentURLString(const std::string&, OptionalError* error, SuccessBlock block) {
    return refuse("write", "URL String", error, block, false);
}
std::optional<std::string> QuillStylusStorageStrategyUnsupported::readURLStringAtIndex(std::size_t, OptionalError* error,
                                                                                       StringBlock block) {
    return refuse("read", "URL String", error, block, std::optional<std::string>());
}
std::optional<std::string> QuillStylusStorageStrategyUnsupported::readOwnerLink(OptionalError* error, StringBlock block) {
    return refuse("read", "Owner Link", error, block, std::optional<std::string>());
}
bool QuillStylusStorageStrategyUnsupported::writeOwnerLink(const std::string&, OptionalError* error, SuccessBlock block) {
    return refuse("write", "Owner Link", error, block, false);
}
std::optional<pf::Data> QuillStylusStorageStrategyUnsupported::readPreferenceData(OptionalError* error, DataBlock block) {
    return refuse("read", "Preference Data", error, block, std::optional<pf::Data>());
}
bool QuillStylusStorageStrategyUnsupported::writePreferenceData(const pf::Data&, OptionalError* error, SuccessBlock block) {
    return refuse("write", "Preference Data", error, block, false);
}
// The error parameter is left untouched, so a value the caller had there before stays. The
// asynchronous flag is ignored too: the block, if there is one, has run by the time this returns.
bool QuillStylusStorageStrategyUnsupported::resetToFactoryDefaults(OptionalError*, bool, SuccessBlock block) {
    if (block) block(true, std::nullopt);
    return true;
}

}  // namespace quill
