/*
 * Builds the platform's DNS-SD errors, either from a known code and text or from an Avahi error
 * number. In the second case codeForAvahi() picks the outer code, and Avahi's own number is kept
 * in an underlying error.
 */
#include "platform/dnssd/DnsSdError.h"

#include <memory>

#include <avahi-common/error.h>

#include "platform/dnssd/AvahiLibrary.h"

namespace pf {

Error dnsSdError(DnsSdErrorCode code, const std::string& description) {
    return Error(kNetServicesErrorDomain, static_cast<std::int64_t>(code),
                 {{Error::kLocalizedDescriptionKey, description}});
}

namespace {
// Several Avahi errors share one code, so the mapping can't be reversed; read the underlying error
// to tell a missing daemon from a D-Bus failure.
DnsSdErrorCode codeForAvahi(int avahiError) {
    switch (avahiError) {
    case AVAHI_ERR_COLLISION: return DnsSdErrorCode::NameConflict;
    case AVAHI_ERR_TIMEOUT: return DnsSdErrorCode::Timeout;
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_DBUS_ERROR: return DnsSdErrorCode::ServiceNotRunning;
    case AVAHI_ERR_NO_MEMORY: return DnsSdErrorCode::NoMemory;
    case AVAHI_ERR_BAD_STATE: return DnsSdErrorCode::BadState;
    case AVAHI_ERR_NOT_SUPPORTED: return DnsSdErrorCode::Unsupported;
    case AVAHI_ERR_NOT_FOUND: return DnsSdErrorCode::NoSuchName;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_INTERFACE:
    case AVAHI_ERR_INVALID_PROTOCOL:
    case AVAHI_ERR_INVALID_FLAGS:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ARGUMENT: return DnsSdErrorCode::BadParam;
    default: return DnsSdErrorCode::Unknown;
    }
}
} // namespace

Error dnsSdErrorFromAvahi(int avahiError) {
    // The library may be absent, which is itself an error to report, so the null case gets a plain
    // text such as "avahi error -1".
    const AvahiLibrary* avahi = AvahiLibrary::load();
    const std::string text = avahi ? avahi->strerror(avahiError) : "avahi error " + std::to_string(avahiError);
    auto underlying = std::make_shared<const Error>(
        kAvahiErrorDomain, avahiError, Error::UserInfo{{Error::kLocalizedDescriptionKey, text}});
    // Both levels carry the same text; a collision has -65548 here and Avahi's number underneath.
    return Error(kNetServicesErrorDomain, static_cast<std::int64_t>(codeForAvahi(avahiError)),
                 {{Error::kLocalizedDescriptionKey, text}}, std::move(underlying));
}

} // namespace pf
