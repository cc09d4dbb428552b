#pragma once
// The pen that stands in when no pen is in use: every request fails at once with code 100
// ("There is no main stylus currently attached"), so callers always have a pen to talk to
// and never reach a device. Each request takes an error slot (filled when given) and a block
// (called at once on the caller's thread when given), as the pen's own requests do.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/values/Color.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "quill/QuillStylusStorageStrategy.h"

namespace quill {

class QuillNullStylus final {
public:
    using OptionalError = std::optional<pf::Error>;
    using ColorBlock = std::function<void(const std::optional<pf::Color>&, const OptionalError&)>;
    using SuccessBlock = QuillStylusStorageStrategy::SuccessBlock;
    using StringBlock = QuillStylusStorageStrategy::StringBlock;
    using DataBlock = QuillStylusStorageStrategy::DataBlock;
    using URLEnumerationBlock = QuillStylusStorageStrategy::URLEnumerationBlock;

    static pf::Error errorWithDescription(const std::string& description);

    std::optional<pf::Color> readCurrentLEDColor(OptionalError* error, ColorBlock block) const;
    bool writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime, OptionalError* error,
                              SuccessBlock block) const;
    // The block form and the error form of the identity read carry different texts.
    void readIdentityLEDColorWithCompletionBlock(ColorBlock block) const;
    std::optional<pf::Color> readIdentityLEDColor(OptionalError* error) const;
    bool writeIdentityLEDColor(const std::optional<pf::Color>& color, OptionalError* error, SuccessBlock block) const;
    void readFactoryCleanStateWithCompletionBlock(SuccessBlock block) const;
    // Answers NO and leaves the error slot as it was.
    bool isFactoryClean(OptionalError* error) const;
    std::optional<std::string> readFriendlyName(OptionalError* error, StringBlock block) const;
    bool writeFriendlyName(const std::string& name, OptionalError* error, SuccessBlock block) const;
    std::optional<std::string> readCurrentURLString(OptionalError* error, StringBlock block) const;
    bool writeCurrentURLString(const std::string& url, OptionalError* error, SuccessBlock block) const;
    std::optional<std::string> readURLStringAtIndex(std::size_t index, OptionalError* error, StringBlock block) const;
    // No pen holds no URL strings.
    std::size_t urlStringsCount() const { return 0; }
    void enumerateURLStringsWithBlock(const URLEnumerationBlock& block) const;
    std::optional<std::string> readOwnerLink(OptionalError* error, StringBlock block) const;
    bool writeOwnerLink(const std::string& link, OptionalError* error, SuccessBlock block) const;
    std::optional<pf::Data> readPreferenceData(OptionalError* error, DataBlock block) const;
    bool writePreferenceData(const pf::Data& data, OptionalError* error, SuccessBlock block) const;
    bool resetToFactoryDefaults(OptionalError* error, SuccessBlock block) const;
    bool isConnected() const { return false; }
    double defaultLEDColorTransitionTime() const { return 0; }
};

}  // namespace quill
