#pragma once
// Sends HTTP and HTTPS requests through libcurl, synchronously or asynchronously.
//
// One client runs every request on one internal thread that drives a curl multi handle;
// no thread is started per request. Asynchronous requests report through the executor the
// caller gives (HttpTask.h); that executor must run calls in the order given (a run loop or
// a serial queue) and must not run them inline on the calling thread. Synchronous requests
// block the calling thread, which must therefore not be the main thread of an app waiting
// on its run loop, nor a handler the client calls.
//
// What every request gets: redirects followed as its policy allows (at most kMaxRedirects,
// to http and https only), TLS chain and host-name verification, always on, against the
// client's trust anchors, the request's idle time-out and size cap (HttpRequest.h). Header
// fields or methods holding line breaks, URLs holding a NUL, a Content-Length other than
// the body's and any Transfer-Encoding (the client frames the body) are refused, so that no
// caller text can smuggle in a field or a request of its own, or send one elsewhere.
//
// Errors are in kErrorDomain with libcurl's code (CURLcode) and a readable description
// from libcurl, plus the URL under kFailingURLKey. Codes callers may test: 1 refused scheme,
// 3 malformed URL, 8 an answer that cannot be read (lengths that disagree, a switch to
// another protocol), 28 time-out, 35 a TLS handshake that failed, 42 the client ended first,
// 43 refused header field, 47 too many redirects, 60 a server certificate that does not
// verify (unknown authority, expired, another host's), 63 answer larger than the cap,
// 77 anchors that cannot be read.
//
// Destroying the client stops the requests still under way, held ones included: each not
// cancelled ends once, with the failure 42 through its executor, posted before the
// destructor returns; nothing else follows. Those waiting in send() get it too.

#include <chrono>
#include <memory>
#include <optional>

#include "platform/values/Error.h"
#include "platform/dispatch/Executor.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/HttpTask.h"

namespace pf {

class HttpClient final {
public:
    static constexpr const char* kErrorDomain = "pf.HttpErrorDomain";
    static constexpr const char* kFailingURLKey = "NSErrorFailingURLStringKey";
    static constexpr long kMaxRedirects = 10;

    static constexpr const char* kInstalledAnchorsFileName = "TrustAnchors.pem";

    // The process's client, started on first use. As a device trusts the authorities a
    // profile installed, it takes the anchors of the home's
    // Library/Preferences/TrustAnchors.pem when that file exists at first use (how tests and
    // the demonstration reach their own HTTPS servers), else the system's.
    static HttpClient& shared();

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The certificates (a PEM file) that anchor every chain this client accepts, in place of
    // the system's; empty goes back to the system's. Takes effect for requests started
    // afterwards. Thread-safe.
    void setTrustAnchorFile(std::string path);
    std::string trustAnchorFile() const;

    // The whole answer once the request has ended, or nothing and `error` set. A status
    // outside 200-299 is an answer, not an error.
    std::optional<HttpResponse> send(const HttpRequest& request, Error* error = nullptr);

    // Starts the request and answers at once; events follow through `executor`.
    std::shared_ptr<HttpTask> start(HttpRequest request, Executor executor, HttpHandlers handlers);

    // While the returned token lives, requests (send() too) wait, not yet set up, and go
    // out in order when the last token goes, set up on the thread that drops it. So an
    // app's start sends its launch requests once it has settled, and loads libcurl then.
    [[nodiscard]] std::shared_ptr<void> holdRequests();

    // Waits, at most `limit`, until every request sent has ended; so an app that is ending
    // lets what it just sent reach its server. False when some are still going.
    bool finishRequests(std::chrono::steady_clock::duration limit);

private:
    struct Engine;
    std::shared_ptr<Engine> engine_;
};

} // namespace pf
