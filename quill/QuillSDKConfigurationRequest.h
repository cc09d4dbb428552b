#pragma once
// The GET request for the SDK configuration document: the service's base URL (https only; the
// document decides where events go and which radio values pens get), the fixed path, the
// device model and SDK version as the one query item, and the last Last-Modified text.

#include <optional>
#include <string>

#include "platform/http/HttpRequest.h"

namespace quill {

inline constexpr const char* kQuillConfigurationPath = "/pellmark-sdk/updates/config.json";

// Nothing when `serviceURL` is not an https URL.
std::optional<pf::HttpRequest> sdkConfigurationRequest(const std::string& serviceURL,
                                                       const std::optional<std::string>& lastModified,
                                                       const std::string& deviceModel, const std::string& sdkVersion);

}  // namespace quill
