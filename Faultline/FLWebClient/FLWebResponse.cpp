/*
 * Judges and prints a finished response: one method sets aside an error that concerns only the
 * body's decoding, the other writes the whole answer as one line of text.
 */
#include "Faultline/FLWebClient/FLWebResponse.h"

#include "platform/values/Json.h"
#include "platform/values/Plist.h"

namespace faultline {

std::optional<pf::Error> FLWebResponse::errorBesidesBody() const {
    // The transaction sets no error of this domain but the body's.
    if (error && error->domain() == pf::Plist::kCocoaErrorDomain && statusCode != 0) return std::nullopt;
    return error;
}

std::string FLWebResponse::description() const {
    std::string headers;
    for (const auto& [name, value] : responseHeaders.fields()) {
        headers += (headers.empty() ? "" : ", ") + name + ": " + value;
    }
    // A body that does not serialize as JSON shows as "<binary>", an absent one as "(null)".
    const std::string bodyText = body ? pf::Json::serialize(*body).value_or("<binary>") : "(null)";
    const std::string errorText =
        error ? error->domain() + " " + std::to_string(error->code()) : std::string("(null)");
    return "{request: " + requestURL + ", status: " + std::to_string(statusCode) + ", body: " + bodyText +
           ", error: " + errorText + ", headers: {" + headers + "}}";
}

} // namespace faultline
