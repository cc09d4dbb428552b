#pragma once
// One HTTP request as callers describe it: method, absolute URL, header fields, body and
// time-out. A plain value; HttpClient sends it.
//
// Only "http" and "https" URLs are sent; anything else is refused before any I/O.
// `timeoutInterval` is an idle limit: the request fails when nothing has been sent or
// received for that long (connecting included), however long the whole transfer takes.
// `redirectPolicy` says which redirects (any 3xx answer with a Location) are
// followed: none, those to the same host (compared without regard to case; the port may
// change, and so may the scheme, except that what went over https stays on https), or any.
// A redirect not followed is the answer: its status and header fields, with the Location
// unresolved.
// `maxResponseBytes` caps the body of the answer; a larger one fails the request, whether
// the server announced its length or not. Callers fetching from untrusted URLs set it.
// With `pastTheCap` set to Cut, a larger answer is instead the answer, its body cut at the
// cap: the rest is not read and the connection is dropped. For callers to whom the status
// is what counts and the body's start is all they read.

#include <cstddef>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/values/Data.h"
#include "platform/http/HttpHeaders.h"

namespace pf {

struct HttpRequest {
    // Accepted for the app's sake and ignored: nothing is cached here, every request goes out.
    enum class CachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData, ReloadRevalidatingCacheData };

    enum class RedirectPolicy { None, SameHost, Any };

    enum class PastTheCap { Fail, Cut };

    static constexpr TimeInterval kDefaultTimeout = 60.0;

    HttpRequest() = default;
    explicit HttpRequest(std::string url, TimeInterval timeout = kDefaultTimeout)
        : url(std::move(url)), timeoutInterval(timeout) {}

    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    Data body;
    TimeInterval timeoutInterval = kDefaultTimeout;
    CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy;
    std::size_t maxResponseBytes = 0;  // 0: no cap
    PastTheCap pastTheCap = PastTheCap::Fail;
    RedirectPolicy redirectPolicy = RedirectPolicy::Any;
};

} // namespace pf
