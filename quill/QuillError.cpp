/*
 * Builds errors in the SDK's domain and reads their failure reason back; the text overload goes
 * through the user-info one, so the domain is set in one place.
 */
#include "quill/QuillError.h"

namespace quill {

pf::Error quillErrorWithCode(std::int64_t code, pf::Error::UserInfo userInfo) {
    return pf::Error(kQuillTouchSDKErrorDomain, code, std::move(userInfo));
}

pf::Error quillErrorWithCode(std::int64_t code, const std::string& description, const std::string& reason) {
    return quillErrorWithCode(code, {{pf::Error::kLocalizedDescriptionKey, description}, {kLocalizedFailureReasonKey, reason}});
}

std::string failureReason(const pf::Error& error) {
    // Looked up with find, so an error from another domain without this key gives an empty string.
    const auto it = error.userInfo().find(kLocalizedFailureReasonKey);
    return it == error.userInfo().end() ? std::string() : it->second;
}

}  // namespace quill
