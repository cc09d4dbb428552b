/*
 * Registers one service with DNS-SD on the main run loop and relays the outcome to a weakly held
 * delegate. create() vets and normalises the input, start() opens the registration, and its two
 * handlers lead to didRegisterWithDomain() or to stopWithError(). The handlers hold only a weak
 * pointer, so a pending registration does not keep this object alive.
 */
#include "NWKestrelManager/DNSSDRegistration.h"

#include <strings.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/dnssd/DnsSdBrowser.h"
#include "platform/dnssd/DnsSdError.h"

namespace kestrel {

namespace {
// Empty text stays empty instead of becoming ".", so a registration without a domain passes none
// on.
std::string withFinalDot(const std::string& text) {
    return text.empty() || text.back() == '.' ? text : text + ".";
}
} // namespace

std::shared_ptr<DNSSDRegistration> DNSSDRegistration::create(const std::string& domain, const std::string& type,
                                                             const std::string& name, unsigned port) {
    // The range check has to precede the narrowing cast below, where 65616 would wrap to port 80.
    if (domain.starts_with(".") || type.empty() || type.starts_with(".") || port == 0 || port > 65535) return nullptr;
    return std::make_shared<DNSSDRegistration>(Key{}, withFinalDot(domain), withFinalDot(type), name,
                                               static_cast<std::uint16_t>(port));
}

DNSSDRegistration::DNSSDRegistration(Key, std::string domain, std::string type, std::string name, std::uint16_t port)
    : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)), port_(port) {}

void DNSSDRegistration::start() {
    if (sdRef_) return;
    std::weak_ptr<DNSSDRegistration> weak = weak_from_this();
    pf::DnsSdRegistration::Handlers handlers{
        [weak](const std::string& name, const std::string& domain) {
            // The handler receives the name first, while the method takes the domain first.
            if (auto self = weak.lock()) self->didRegisterWithDomain(domain, name);
        },
        [weak](const pf::Error& error) {
            if (auto self = weak.lock()) self->stopWithError(error, true);
        },
    };
    sdRef_ = pf::DnsSdRegistration::start(name_, type_, domain_, port_, {}, std::move(handlers), pf::RunLoop::main(),
                                          pf::kDnsSdFlagNoAutoRename | pf::kDnsSdFlagIncludePeerToPeer);
    if (auto d = delegate()) d->dnssdRegistrationWillRegister(*this);
}

// The failure message goes out while the registered names and sdRef_ are still in place. The stop
// message follows once they are cleared, so isStarted() is false by then and the delegate may call
// start() again.
void DNSSDRegistration::stopWithError(const std::optional<pf::Error>& error, bool notify) {
    auto d = notify ? delegate() : nullptr;
    if (d && error) d->dnssdRegistrationDidNotRegister(*this, *error);
    registeredDomain_.clear();
    registeredName_.clear();
    if (sdRef_) {
        sdRef_->stop();
        sdRef_.reset();
    }
    if (d) d->dnssdRegistrationDidStop(*this);
}

void DNSSDRegistration::didRegisterWithDomain(const std::string& domain, const std::string& name) {
    // Only the local domain is announced here; a wide-area echo of it is not ours to report.
    if (strcasecmp(withFinalDot(domain).c_str(), "local.") != 0) return;
    registeredDomain_ = withFinalDot(domain);
    registeredName_ = name;
    if (auto d = delegate()) d->dnssdRegistrationDidRegister(*this);
}

} // namespace kestrel
