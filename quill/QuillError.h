#pragma once
// The pen SDK's error domain, its codes and the two ways the SDK builds its errors. Error
// texts are the SDK's own; there is no string table, so each text stands for itself.

#include <cstdint>
#include <string>

#include "platform/values/Error.h"

namespace quill {

inline constexpr const char* kQuillTouchSDKErrorDomain = "QuillTouchSDKErrorDomain";
inline constexpr const char* kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr const char* kLocalizedRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
inline constexpr const char* kLocalizedRecoveryOptionsKey = "NSLocalizedRecoveryOptions";

namespace QuillErrorCode {
constexpr std::int64_t DiscoveryWhileDisabled = 99;
constexpr std::int64_t NoStylusAttached = 100;
constexpr std::int64_t NotSupported = 101;
constexpr std::int64_t TimedOut = 102;
constexpr std::int64_t ResetFailed = 103;
constexpr std::int64_t NotConnected = 104;
constexpr std::int64_t StorageIndexOutOfBounds = 301;
constexpr std::int64_t StorageRangeOutOfBounds = 302;
constexpr std::int64_t StorageDataMismatch = 303;
constexpr std::int64_t StorageReadFailed = 304;
constexpr std::int64_t StorageCommandRejected = 305;
constexpr std::int64_t StorageChecksum = 306;
constexpr std::int64_t StorageWriteFailed = 307;
constexpr std::int64_t StorageNotDiscovered = 308;
constexpr std::int64_t FriendlyNameWrite = 401;
constexpr std::int64_t URLStorageWrite = 402;
constexpr std::int64_t OwnerLinkWrite = 403;
constexpr std::int64_t PreferenceDataWrite = 404;
constexpr std::int64_t NoHelpApplication = 500;
constexpr std::int64_t NoInternet = 501;
}  // namespace QuillErrorCode

pf::Error quillErrorWithCode(std::int64_t code, pf::Error::UserInfo userInfo);
// User info {description, failure reason}.
pf::Error quillErrorWithCode(std::int64_t code, const std::string& description, const std::string& reason);

// The failure reason of an error, empty when it has none.
std::string failureReason(const pf::Error& error);

}  // namespace quill
