#include "quill/QuillHelpLink.h"

#include "quill/QuillModel.h"

namespace quill {
namespace {

// Escapes what may not stand in a query value; UTF-8 bytes become %XX.
std::string escapeQueryValue(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == ',';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

std::string contextualHelpURL(const std::string& appId, std::uint32_t connectionStatus, std::uint32_t stylusModel,
                              const std::string& sdkVersion, const std::string& device) {
    return std::string("https://") + kQuillHelpHost + "/sdk-support?app=" + escapeQueryValue(appId) +
           "&connection_status=" + escapeQueryValue(stringWithConnectionStatus(connectionStatus)) +
           "&stylus_model=" + escapeQueryValue(stringWithModel(stylusModel)) +
           "&sdk_version=" + escapeQueryValue(sdkVersion) + "&device=" + escapeQueryValue(device);
}

}  // namespace quill
