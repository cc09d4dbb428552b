#pragma once
// DSNetService: one service a browse found (domain, type, name, interface), resolved on
// request to its host, port and IPv4 address. A resolve holds the service until it ends:
// resolved, failed, or no IPv4 address within 30 seconds (NSNetServicesErrorDomain -65568).
//
// Ownership: held by shared_ptr; the delegate is weak. Main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "NWKestrelManager/DSNetServiceController.h"
#include "platform/dispatch/Timer.h"
#include "platform/dnssd/DnsSdRecordQuery.h"
#include "platform/dnssd/DnsSdService.h"
#include "platform/values/Error.h"

namespace kestrel {

class DSNetService;

// Optional messages on the main thread; defaults do nothing.
class DSNetServiceDelegate {
public:
    virtual ~DSNetServiceDelegate() = default;
    virtual void joypadNetServiceDidResolve(DSNetService& /*service*/) {}
    virtual void joypadNetServiceDidNotResolve(DSNetService& /*service*/, const pf::Error& /*error*/) {}
    virtual void joypadNetServiceDidStopResolving(DSNetService& /*service*/) {}
};

class DSNetService final : public std::enable_shared_from_this<DSNetService> {
    struct Key {};

public:
    static constexpr double kResolveTimeout = 30.0;
    // Interface indexes with names of their own.
    static constexpr int kInterfaceP2P = -3;
    static constexpr int kInterfaceLocalOnly = -1;
    static constexpr int kInterfaceAny = 0;

    static std::shared_ptr<DSNetService> create(std::string domain, std::string type, std::string name,
                                                int interface);
    DSNetService(Key, std::string domain, std::string type, std::string name, int interface);

    void startResolve();
    void stopWithError(const std::optional<pf::Error>& error, bool notify);

    const std::string& domain() const { return domain_; }
    const std::string& type() const { return type_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    int interface() const { return interface_; }
    std::shared_ptr<DSNetServiceDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DSNetServiceDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::string& resolvedHost() const { return resolvedHost_; }
    const std::string& resolvedAddr() const { return resolvedAddr_; }  // dotted IPv4
    unsigned resolvedPort() const { return resolvedPort_; }

    // Same domain, type and name, whatever the interface.
    bool operator==(const DSNetService& other) const;
    std::size_t hash() const;
    std::string description() const;
    // "p2p", "local", "all", else the system's name of the interface.
    static std::string interfaceName(int interface);

private:
    void resolveReplyWithHost(const std::string& host, unsigned port);
    void updateAddress(const pf::DnsSdRecordQuery::Record& record);
    void didFireResolveTimeoutTimer(pf::Timer& timer);

    std::string domain_;
    std::string type_;
    std::string name_;
    int interface_ = kInterfaceAny;
    std::unique_ptr<DSNetServiceController> serviceResolver_;
    std::unique_ptr<DSNetServiceController> ipv4AddressResolver_;
    std::shared_ptr<pf::Timer> resolveTimeoutTimer_;
    std::string resolvedHost_;
    std::string resolvedAddr_;
    unsigned resolvedPort_ = 0;
    std::weak_ptr<DSNetServiceDelegate> delegate_;
    std::shared_ptr<DSNetService> resolveHold_;  // keeps the service alive while it resolves
};

} // namespace kestrel
