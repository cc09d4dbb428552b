#pragma once
// What came back for an HttpRequest: the final answer's status and header fields (after
// any redirects), its body and the URL that answered. A plain value.

#include <string>

#include "platform/values/Data.h"
#include "platform/http/HttpHeaders.h"

namespace pf {

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;  // looked up without regard to case
    Data body;            // empty in the response event of an asynchronous request
    std::string url;      // the final URL, after redirects
};

} // namespace pf
