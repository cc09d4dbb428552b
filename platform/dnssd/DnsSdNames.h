#pragma once
// Names as Avahi takes them: DNS-SD callers write types and domains with or without the
// final dot ("_nwkestrelbridge._udp.", "local."); Avahi wants them without; an empty domain
// means the default one (null for Avahi).

#include <string>

namespace pf {

inline std::string avahiName(const std::string& name) {
    if (!name.empty() && name.back() == '.') return name.substr(0, name.size() - 1);
    return name;
}

class AvahiDomainArgument final {
public:
    explicit AvahiDomainArgument(const std::string& domain) : value_(avahiName(domain)) {}
    operator const char*() const { return value_.empty() ? nullptr : value_.c_str(); }

private:
    std::string value_;
};

inline AvahiDomainArgument avahiDomain(const std::string& domain) { return AvahiDomainArgument(domain); }

} // namespace pf
