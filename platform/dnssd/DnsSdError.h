#pragma once
// DNS-SD failures as the platform reports them: domain "NSNetServicesErrorDomain" with the
// DNS-SD error codes (name conflict -65548, time-out -65568, ...). Avahi's own error, when
// there is one, is the underlying error in kAvahiErrorDomain with Avahi's code and text.

#include <cstdint>
#include <string>

#include "platform/values/Error.h"

namespace pf {

inline constexpr const char* kNetServicesErrorDomain = "NSNetServicesErrorDomain";
inline constexpr const char* kAvahiErrorDomain = "AvahiErrorDomain";

enum class DnsSdErrorCode : std::int64_t {
    Unknown = -65537,
    NoSuchName = -65538,
    NoMemory = -65539,
    BadParam = -65540,
    BadState = -65542,
    Unsupported = -65544,
    NameConflict = -65548,
    Invalid = -65549,
    ServiceNotRunning = -65563,
    Timeout = -65568,
};

Error dnsSdError(DnsSdErrorCode code, const std::string& description);
// Maps an Avahi error (AVAHI_ERR_*): collision -> NameConflict, time-out -> Timeout, no
// daemon or a lost connection -> ServiceNotRunning, invalid names -> BadParam, not found ->
// NoSuchName, anything else -> Unknown.
Error dnsSdErrorFromAvahi(int avahiError);

} // namespace pf
