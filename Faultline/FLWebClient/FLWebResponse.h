#pragma once
// What one FLWebClient request gave: status, header fields, the raw bytes and the body
// decoded by its content type (JSON, property list, or the raw bytes as data), or the
// error that ended it. A plain value; a transaction fills it on its own queue and hands it
// to the completion.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/HttpHeaders.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace faultline {

struct FLWebResponse {
    std::string requestURL;
    std::uint32_t statusCode = 0;
    std::optional<pf::Value> body;  // absent when no bytes arrived or they did not decode
    std::optional<pf::Error> error;
    pf::HttpHeaders responseHeaders;
    pf::Data responseData;

    // No error and 200 <= status < 300.
    bool wasSuccessful() const { return !error && statusCode >= 200 && statusCode < 300; }
    // The error, unless it only says that a body typed as a property list did not read as
    // one: the status of such an answer still says how the request went.
    std::optional<pf::Error> errorBesidesBody() const;
    void appendData(const pf::Data& data) { responseData.insert(responseData.end(), data.begin(), data.end()); }
    std::string description() const;
};

} // namespace faultline
