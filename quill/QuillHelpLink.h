#pragma once
// The contextual help link: the vendor's support page with the asking app, the connection
// status, the pen model, the SDK version and the device filled in. Always https: the link
// carries facts about the user's device.

#include <cstdint>
#include <string>

namespace quill {

inline constexpr const char* kQuillHelpHost = "support.pellmark.net";

std::string contextualHelpURL(const std::string& appId, std::uint32_t connectionStatus, std::uint32_t stylusModel,
                              const std::string& sdkVersion, const std::string& device);

}  // namespace quill
