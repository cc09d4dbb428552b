#pragma once
// An answer as the analytics' HTTP layer hands it over: status, body, header fields (names
// in lower case) and the connection error, if any. A plain value.

#include <map>
#include <optional>
#include <string>

#include "platform/http/HttpResponse.h"
#include "platform/values/Error.h"

namespace tally {

struct TallyHTTPResponse {
    pf::Data body;
    std::int32_t statusCode = 0;
    std::optional<pf::Error> error;
    std::map<std::string, std::string> headers;

    // Without a response: status 0, no body, the error alone.
    static TallyHTTPResponse make(const std::optional<pf::HttpResponse>& response, pf::Data body,
                                  std::optional<pf::Error> error);

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 399; }
    bool isError() const { return !isSuccess(); }
};

} // namespace tally
