/*
 * Builds and compares error values and translates between errno numbers and their symbolic names.
 * A POSIX error carries its system text in the user info, where the description lookup finds it
 * before falling back on domain and code. Both name lookups scan one constant table, so a new
 * entry serves both directions.
 */
#include "platform/values/Error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace pf {

Error::Error(std::string domain, std::int64_t code, UserInfo userInfo,
             std::shared_ptr<const Error> underlying)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)),
      underlying_(std::move(underlying)) {}

Error Error::posix(int err) {
    char buf[128];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // The text is copied into the user info here, before `buf` goes out of scope.
    return Error(kPOSIXDomain, err, {{kLocalizedDescriptionKey, text}});
}

std::string Error::localizedDescription() const {
    if (auto it = userInfo_.find(kLocalizedDescriptionKey); it != userInfo_.end()) return it->second;
    return domain_ + " error " + std::to_string(code_);
}

bool Error::operator==(const Error& other) const {
    if (domain_ != other.domain_ || code_ != other.code_ || userInfo_ != other.userInfo_) return false;
    // If either side has no underlying error, the two are equal only when both have none.
    // Otherwise the comparison follows the chain by value, so separately built chains can match.
    if (!underlying_ || !other.underlying_) return underlying_ == other.underlying_;
    return *underlying_ == *other.underlying_;
}

namespace {
struct ErrnoName {
    int value;
    const char* name;
};
// `#e` turns the argument into text before it is expanded, so the entry pairs the number with
// "EPERM" and not with its digits.
#define PF_ERRNO(e) {e, #e}
constexpr ErrnoName kErrnoNames[] = {
    PF_ERRNO(EPERM), PF_ERRNO(ENOENT), PF_ERRNO(ESRCH), PF_ERRNO(EINTR), PF_ERRNO(EIO),
    PF_ERRNO(ENXIO), PF_ERRNO(E2BIG), PF_ERRNO(EBADF), PF_ERRNO(ECHILD), PF_ERRNO(EAGAIN),
    PF_ERRNO(ENOMEM), PF_ERRNO(EACCES), PF_ERRNO(EFAULT), PF_ERRNO(EBUSY), PF_ERRNO(EEXIST),
    PF_ERRNO(EXDEV), PF_ERRNO(ENODEV), PF_ERRNO(ENOTDIR), PF_ERRNO(EISDIR), PF_ERRNO(EINVAL),
    PF_ERRNO(ENFILE), PF_ERRNO(EMFILE), PF_ERRNO(EFBIG), PF_ERRNO(ENOSPC), PF_ERRNO(ESPIPE),
    PF_ERRNO(EROFS), PF_ERRNO(EPIPE), PF_ERRNO(EDOM), PF_ERRNO(ERANGE), PF_ERRNO(ENAMETOOLONG),
    PF_ERRNO(ENOTEMPTY), PF_ERRNO(ENOTSOCK), PF_ERRNO(EDESTADDRREQ), PF_ERRNO(EMSGSIZE),
    PF_ERRNO(EPROTOTYPE), PF_ERRNO(ENOPROTOOPT), PF_ERRNO(EPROTONOSUPPORT), PF_ERRNO(EOPNOTSUPP),
    PF_ERRNO(EAFNOSUPPORT), PF_ERRNO(EADDRINUSE), PF_ERRNO(EADDRNOTAVAIL), PF_ERRNO(ENETDOWN),
    PF_ERRNO(ENETUNREACH), PF_ERRNO(ENETRESET), PF_ERRNO(ECONNABORTED), PF_ERRNO(ECONNRESET),
    PF_ERRNO(ENOBUFS), PF_ERRNO(EISCONN), PF_ERRNO(ENOTCONN), PF_ERRNO(ESHUTDOWN),
    PF_ERRNO(ETIMEDOUT), PF_ERRNO(ECONNREFUSED), PF_ERRNO(EHOSTDOWN), PF_ERRNO(EHOSTUNREACH),
    PF_ERRNO(EALREADY), PF_ERRNO(EINPROGRESS), PF_ERRNO(ECANCELED),
};
#undef PF_ERRNO
} // namespace

std::string errnoName(int err) {
    // The first match wins. EWOULDBLOCK shares its Linux number with EAGAIN and so comes out as
    // "EAGAIN".
    for (const auto& e : kErrnoNames)
        if (e.value == err) return e.name;
    return "E" + std::to_string(err);
}

int errnoFromName(const std::string& name) {
    for (const auto& e : kErrnoNames)
        if (name == e.name) return e.value;
    // The "E<number>" form made by errnoName() is not parsed back: "E9999" gives 0.
    return 0;
}

} // namespace pf
