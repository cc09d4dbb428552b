/*
 * Gathers the facts of a run into one dictionary and encodes it as JSON once, keeping both forms
 * beside the bundle information and the instance identifier. Control enters through create, which
 * checks the context, has the static builder fill the dictionary and then encodes it. If the
 * context is not ready or the encoding fails, the caller gets nothing instead of a half-filled
 * controller. The builder itself does not test whether the context is ready, so a direct caller
 * has to.
 */
#include "Faultline/FLAnalyticsMetadataController.h"

#include "platform/values/Json.h"
#include "platform/values/Log.h"

namespace faultline {
namespace {

// A null pointer leaves the key out, as a std::string cannot be made from null. An empty text is
// still written.
void setText(pf::Dictionary& dictionary, const char* key, const char* value) {
    if (value) dictionary[key] = std::string(value);
}

// The value goes in with the type it had in the bundle information; it is not turned into text.
void setObject(pf::Dictionary& dictionary, const char* key, const pf::Value& value) {
    if (!value.isNil()) dictionary[key] = value;
}

} // namespace

pf::Dictionary FLAnalyticsMetadataController::metadataDictionaryFromContext(const FLContext& context,
                                                                           const pf::Dictionary& appInfo,
                                                                           const std::string& instanceIdentifier) {
    pf::Dictionary metadata;
    const pf::Value info(appInfo);
    setText(metadata, "generator", FLContext::kGenerator);
    setText(metadata, "api_key", context.apiKey());
    setText(metadata, "session_id", context.sessionIdentifier());
    metadata["started_at"] = static_cast<long long>(context.startedAt());
    const FLHostInfo& host = context.host();
    setText(metadata, "vendor_id", host.vendorIdentifier);
    setText(metadata, "install_id", host.installIdentifier);
    setText(metadata, "model", host.model);
    setText(metadata, "machine", host.machine);
    setText(metadata, "locale", host.locale);
    setText(metadata, "os_build", host.osBuild);
    setText(metadata, "os_version", host.osVersion);
    setText(metadata, "platform", host.platform);
    // Numbers and flags have no absent form here, so they are written even when zero or false.
    metadata["platform_code"] = host.platformCode;
    metadata["cores"] = host.processorCount;
    const FLBuildValues& build = context.build();
    setText(metadata, "config", build.config);
    setText(metadata, "compiler", build.compiler);
    metadata["debug"] = build.debug;
    metadata["arc"] = build.arc;
    // Paired as the crash record pairs them.
    metadata["os_max"] = build.osMax;
    metadata["os_min"] = build.osMin;
    setObject(metadata, "bundle_id", info["CFBundleIdentifier"]);
    setObject(metadata, "bundle_version", info["CFBundleVersion"]);
    setObject(metadata, "bundle_short_version", info["CFBundleShortVersionString"]);
    metadata["instance_id"] = instanceIdentifier;
    return metadata;
}

std::optional<FLAnalyticsMetadataController> FLAnalyticsMetadataController::create(const FLContext* context,
                                                                                   pf::Dictionary appInfoDictionary,
                                                                                   std::string instanceIdentifier) {
    // The null test has to come first, as isReady is called through the pointer.
    if (!context || !context->isReady()) {
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] FLContext is unavailable");
        return std::nullopt;
    }
    FLAnalyticsMetadataController controller;
    // Both arguments are only read here and are moved into the controller further down; moving
    // them earlier would leave the builder with emptied values.
    controller.metadata_ = metadataDictionaryFromContext(*context, appInfoDictionary, instanceIdentifier);
    pf::Error error;
    const auto json = pf::Json::serialize(controller.metadata_, &error);
    if (!json) {
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] Unable to JSON-encode metadata {error: " +
                                                std::to_string(error.code()) + "}");
        return std::nullopt;
    }
    controller.appInfoDictionary_ = std::move(appInfoDictionary);
    controller.metadataJSONData_.assign(json->begin(), json->end());
    controller.instanceIdentifier_ = std::move(instanceIdentifier);
    return controller;
}

} // namespace faultline
