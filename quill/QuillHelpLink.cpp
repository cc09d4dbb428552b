/*
 * Assembles the support page's address from a fixed host and path and five query values, with the
 * status and model codes turned into text first.
 */
#include "quill/QuillHelpLink.h"

#include "quill/QuillModel.h"
#include "platform/values/PercentEncoding.h"

namespace quill {
namespace {

// Escapes what may not stand in a query value; UTF-8 bytes become %XX.
std::string escapeQueryValue(const std::string& text) { return pf::percentEncoded(text, ","); }

}  // namespace

std::string contextualHelpURL(const std::string& appId, std::uint32_t connectionStatus, std::uint32_t stylusModel,
                              const std::string& sdkVersion, const std::string& device) {
    // Each value is escaped on its own; escaping the finished string instead would also touch the
    // separators between the parameters.
    return std::string("https://") + kQuillHelpHost + "/sdk-support?app=" + escapeQueryValue(appId) +
           "&connection_status=" + escapeQueryValue(stringWithConnectionStatus(connectionStatus)) +
           "&stylus_model=" + escapeQueryValue(stringWithModel(stylusModel)) +
           "&sdk_version=" + escapeQueryValue(sdkVersion) + "&device=" + escapeQueryValue(device);
}

}  // namespace quill
