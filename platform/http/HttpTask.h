#pragma once
// An asynchronous HTTP request under way, and the calls it makes as it progresses.
//
// Events arrive through the executor the caller chose when starting it, in this order: one
// response (status, header fields and final URL; empty body), any number of data chunks,
// then either finish or failure, which ends it. A failure may come after the response and
// some data (a time-out, the size cap, a broken connection); a request refused before any
// I/O gets only the failure. Handlers left empty are skipped.
//
// The client keeps the request alive until it ends; dropping the HttpTask does not stop it.

#include <functional>
#include <memory>

#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/http/HttpResponse.h"

namespace pf {

class HttpTransfer;

struct HttpHandlers {
    std::function<void(const HttpResponse&)> onResponse;
    std::function<void(const Data&)> onData;
    std::function<void()> onFinish;
    std::function<void(const Error&)> onFailure;
};

class HttpTask final {
public:
    explicit HttpTask(std::shared_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}

    // Stops the request. Once this returns no handler starts any more; one already running
    // on another thread at that moment may still be finishing. Calling it again, or after
    // the end, does nothing.
    void cancel();

private:
    const std::shared_ptr<HttpTransfer> transfer_;
};

} // namespace pf
