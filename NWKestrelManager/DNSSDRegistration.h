#pragma once
// DNSSDRegistration: one DNS-SD service registration (name, type, domain, port, no TXT
// record), started and stopped on the main queue. The service is registered without
// automatic renaming: a name already taken ends the registration with a name-conflict error.
//
// Ownership: held by shared_ptr; the delegate is weak. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dnssd/DnsSdRegistration.h"
#include "platform/values/Error.h"

namespace kestrel {

class DNSSDRegistration;

// Optional messages on the main queue; defaults do nothing.
class DNSSDRegistrationDelegate {
public:
    virtual ~DNSSDRegistrationDelegate() = default;
    virtual void dnssdRegistrationWillRegister(DNSSDRegistration& /*registration*/) {}
    virtual void dnssdRegistrationDidRegister(DNSSDRegistration& /*registration*/) {}
    virtual void dnssdRegistrationDidNotRegister(DNSSDRegistration& /*registration*/, const pf::Error& /*error*/) {}
    virtual void dnssdRegistrationDidStop(DNSSDRegistration& /*registration*/) {}
};

class DNSSDRegistration final : public std::enable_shared_from_this<DNSSDRegistration> {
    struct Key {};

public:
    // Null when the domain begins with ".", the type is empty or begins with ".", or the port
    // is 0. A non-empty domain and the type get a final "." when they lack one; an empty name
    // registers under the machine's default service name.
    static std::shared_ptr<DNSSDRegistration> create(const std::string& domain, const std::string& type,
                                                     const std::string& name, unsigned port);
    DNSSDRegistration(Key, std::string domain, std::string type, std::string name, std::uint16_t port);

    const std::string& domain() const { return domain_; }
    const std::string& type() const { return type_; }
    const std::string& name() const { return name_; }
    std::uint16_t port() const { return port_; }
    std::shared_ptr<DNSSDRegistrationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DNSSDRegistrationDelegate> delegate) { delegate_ = std::move(delegate); }
    // Set while registered.
    const std::string& registeredDomain() const { return registeredDomain_; }
    const std::string& registeredName() const { return registeredName_; }
    bool isStarted() const { return sdRef_ != nullptr; }

    // Nothing while a registration is under way.
    void start();
    void stop() { stopWithError(std::nullopt, false); }
    void stopWithError(const std::optional<pf::Error>& error, bool notify);

private:
    void didRegisterWithDomain(const std::string& domain, const std::string& name);

    const std::string domain_;
    const std::string type_;
    const std::string name_;
    const std::uint16_t port_;
    std::weak_ptr<DNSSDRegistrationDelegate> delegate_;
    std::string registeredDomain_;
    std::string registeredName_;
    std::shared_ptr<pf::DnsSdRegistration> sdRef_;
};

} // namespace kestrel
