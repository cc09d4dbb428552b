/*
 * Folds the client's optional response, the collected body and any connection error into one
 * value; without a response the body is dropped.
 */
#include "analytics/TallyHTTPResponse.h"

#include <algorithm>
#include <cctype>

namespace tally {

TallyHTTPResponse TallyHTTPResponse::make(const std::optional<pf::HttpResponse>& response, pf::Data body,
                                          std::optional<pf::Error> error) {
    TallyHTTPResponse answer;
    answer.error = std::move(error);
    if (!response) return answer;
    answer.body = std::move(body);
    answer.statusCode = response->statusCode;
    for (const auto& [name, value] : response->headers.fields()) {
        std::string lower = name;
        // The unsigned char parameter matters: std::tolower is undefined for most negative values,
        // which a plain char can hold for bytes above 127.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        answer.headers[lower] = value;
    }
    return answer;
}

} // namespace tally
