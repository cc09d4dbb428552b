#pragma once
// The metadata of one run that opens every event-log file: device, operating system, build
// and bundle facts from the crash-capture context and the bundle's information, as a
// dictionary and its compact JSON. Built once per run; a value afterwards.

#include <optional>
#include <string>

#include "Faultline/FLContext.h"
#include "platform/values/Data.h"
#include "platform/values/Value.h"

namespace faultline {

class FLAnalyticsMetadataController final {
public:
    // Nothing, logged in debug mode, when the context is not ready or the JSON cannot be made.
    static std::optional<FLAnalyticsMetadataController> create(const FLContext* context,
                                                               pf::Dictionary appInfoDictionary,
                                                               std::string instanceIdentifier);
    // Keys whose value the context lacks are left out.
    static pf::Dictionary metadataDictionaryFromContext(const FLContext& context, const pf::Dictionary& appInfo,
                                                        const std::string& instanceIdentifier);

    const pf::Dictionary& appInfoDictionary() const { return appInfoDictionary_; }
    const pf::Dictionary& metadata() const { return metadata_; }
    const pf::Data& metadataJSONData() const { return metadataJSONData_; }
    const std::string& instanceIdentifier() const { return instanceIdentifier_; }

private:
    FLAnalyticsMetadataController() = default;

    pf::Dictionary appInfoDictionary_;
    pf::Dictionary metadata_;
    pf::Data metadataJSONData_;
    std::string instanceIdentifier_;
};

} // namespace faultline
