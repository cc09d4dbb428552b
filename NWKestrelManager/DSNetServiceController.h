#pragma once
// DSNetServiceController: owns one running DNS-SD operation (a browse, resolve or record
// query, already served by the run loop it was started on) and ends it when dropped, so that
// no reply arrives for an owner that let it go. Main thread only.

#include <memory>

#include "platform/dnssd/DnsSdOperation.h"

namespace kestrel {

class DSNetServiceController final {
public:
    explicit DSNetServiceController(std::shared_ptr<pf::DnsSdOperation> serviceRef) : fServiceRef(std::move(serviceRef)) {}
    ~DSNetServiceController() {
        if (fServiceRef) fServiceRef->stop();
    }
    DSNetServiceController(const DSNetServiceController&) = delete;
    DSNetServiceController& operator=(const DSNetServiceController&) = delete;

private:
    const std::shared_ptr<pf::DnsSdOperation> fServiceRef;
};

} // namespace kestrel
