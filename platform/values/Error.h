#pragma once
// An error as the libraries report it: a domain, a code and user info, with an optional
// underlying error. Values, cheap to copy; the underlying chain is shared and immutable.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace pf {

class Error final {
public:
    using UserInfo = std::map<std::string, std::string>;

    static constexpr const char* kPOSIXDomain = "NSPOSIXErrorDomain";
    static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

    Error() = default;
    Error(std::string domain, std::int64_t code, UserInfo userInfo = {},
          std::shared_ptr<const Error> underlying = nullptr);

    // An error in the POSIX domain for a Linux errno value, described by strerror.
    static Error posix(int err);

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }
    // The user info's description, else "<domain> error <code>".
    std::string localizedDescription() const;
    const Error* underlying() const { return underlying_.get(); }

    bool operator==(const Error& other) const;

private:
    std::string domain_;
    std::int64_t code_ = 0;
    UserInfo userInfo_;
    std::shared_ptr<const Error> underlying_;
};

// The symbolic name of a Linux errno value ("ECONNREFUSED"), or "E<number>" when unknown.
std::string errnoName(int err);
// The Linux errno value of a symbolic name, or 0 when unknown.
int errnoFromName(const std::string& name);

} // namespace pf
