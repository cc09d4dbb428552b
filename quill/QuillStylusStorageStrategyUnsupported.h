#pragma once
// The storage strategy of pens without on-pen storage: every request fails at once with
// code 101 without touching the pen, except reset, which has nothing to do and succeeds.

#include "quill/QuillStylusStorageStrategy.h"

namespace quill {

class QuillStylusStorageStrategyUnsupported final : public QuillStylusStorageStrategy {
public:
    bool isFactoryClean(OptionalError* error, SuccessBlock block) override;
    std::optional<std::string> readFriendlyName(OptionalError* error, StringBlock block) override;
    bool writeFriendlyName(const std::string& name, OptionalError* error, SuccessBlock block) override;
    std::optional<std::string> readCurrentURLString(OptionalError* error, StringBlock block) override;
    bool writeCurrentURLString(const std::string& url, OptionalError* error, SuccessBlock block) override;
    std::size_t urlStringsCount() override { return 0; }
    std::optional<std::string> readURLStringAtIndex(std::size_t index, OptionalError* error, StringBlock block) override;
    void enumerateURLStringsWithBlock(const URLEnumerationBlock&) override {}
    std::optional<std::string> readOwnerLink(OptionalError* error, StringBlock block) override;
    bool writeOwnerLink(const std::string& link, OptionalError* error, SuccessBlock block) override;
    std::optional<pf::Data> readPreferenceData(OptionalError* error, DataBlock block) override;
    bool writePreferenceData(const pf::Data& data, OptionalError* error, SuccessBlock block) override;
    bool resetToFactoryDefaults(OptionalError* error, bool asynchronous, SuccessBlock block) override;
    void markStylusAsDirty() override {}
    void clearCachedValues() override {}
};

}  // namespace quill
