#pragma once
// What the DNS-SD operations (browser, resolver, registration, record query) share: their
// own connection to the daemon, made on the first pass of the run loop after start, and
// handler calls posted to that loop so that a handler may stop or drop the operation (Avahi
// objects are never freed from inside Avahi's own callbacks). After stop() nothing more is
// delivered; a failure is delivered once and stops the operation.
//
// Subclasses implement begin() (create their Avahi objects on the connected client; return
// the error instead when that fails) and release() (free them). Loop thread only.

#include <functional>
#include <memory>
#include <optional>

#include "platform/dnssd/DnsSdAvahiClient.h"
#include "platform/values/Error.h"
#include "platform/dispatch/RunLoop.h"

namespace pf {

class DnsSdOperation : public std::enable_shared_from_this<DnsSdOperation> {
public:
    using FailureHandler = std::function<void(const Error&)>;

    virtual ~DnsSdOperation() = default;
    DnsSdOperation(const DnsSdOperation&) = delete;
    DnsSdOperation& operator=(const DnsSdOperation&) = delete;

    // Idempotent; no handler runs after it returns.
    void stop();
    bool isStopped() const { return stopped_; }

protected:
    DnsSdOperation(RunLoop& loop, FailureHandler failed) : loop_(loop), failed_(std::move(failed)) {}

    // Posts the connection and begin() to the loop; call once, right after construction.
    void launch();
    virtual std::optional<Error> begin(AvahiClient* client) = 0;
    virtual void release() = 0;

    // Runs `call` on a later pass unless the operation has stopped by then.
    void deliver(std::function<void()> call);
    // Stops the Avahi side now and delivers `error` to the failure handler.
    void fail(const Error& error);
    Error lastClientError() const { return connection_->lastError(); }
    RunLoop& loop() const { return loop_; }

private:
    void connectAndBegin();
    void shutDown();

    RunLoop& loop_;
    const FailureHandler failed_;
    std::unique_ptr<DnsSdAvahiClient> connection_;
    bool stopped_ = false;
};

} // namespace pf
