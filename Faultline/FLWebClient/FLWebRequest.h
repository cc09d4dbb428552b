#pragma once
// One request of the reporting client as its callers build it: method, path or absolute URL,
// query parameters, header fields, form fields and file parts. FLWebClient resolves the path,
// adds its default headers and sends it. A plain object; build it on one thread, then hand
// it over.
//
// The multipart body takes a boundary drawn at random for each body and checked against
// every part, so that no field, file name or binary part can contain it; field and file
// names are written as quoted strings.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/http/HttpHeaders.h"
#include "platform/http/HttpRequest.h"
#include "platform/values/Data.h"

namespace faultline {

// A text field (value is text, type "text/plain") or a file part (value is bytes, type
// optional, file name given).
struct FLFormField {
    std::string field;
    std::variant<std::string, pf::Data> value;
    std::optional<std::string> mimeType;
    std::optional<std::string> fileName;
};

class FLWebRequest final {
public:
    static constexpr pf::TimeInterval kTimeoutInterval = 15.0;
    // The kit's answers are settings and acknowledgements of a few kilobytes: a server that
    // sends more fails the request instead of filling memory.
    static constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

    static std::shared_ptr<FLWebRequest> requestWithMethod(std::string method, std::string path);
    FLWebRequest(std::string method, std::string path);

    // Replaces an earlier value of the field.
    void addValue(std::string value, std::string_view headerField);
    // Adds the fields the request does not have yet: its own values win.
    void addHeaders(const pf::HttpHeaders& headers);

    void addValueForFormField(std::string value, std::string field);
    void addData(pf::Data data, std::optional<std::string> mimeType, std::string fileName, std::string field);
    // One text field per entry, named "prefix[key]".
    void addValueForFormFromDict(const std::map<std::string, std::string>& values, std::string_view prefix);

    // `URL` with the escaped query parameters appended ("?" or, when the URL has a query
    // already, "&").
    std::string fullURL() const;
    // The multipart body, or nothing without form fields; sets the Content-Type header to
    // the body's boundary.
    std::optional<pf::Data> formData();
    // The platform request ready to send.
    pf::HttpRequest URLRequest();

    const std::string& method() const { return method_; }
    const std::string& path() const { return path_; }
    const std::optional<std::string>& URL() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    const std::vector<std::pair<std::string, std::string>>& parameters() const { return parameters_; }
    void setParameters(std::vector<std::pair<std::string, std::string>> parameters) { parameters_ = std::move(parameters); }
    const pf::HttpHeaders& customHeaders() const { return customHeaders_; }
    const std::vector<FLFormField>& formFields() const { return formFields_; }
    pf::TimeInterval timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(pf::TimeInterval interval) { timeoutInterval_ = interval; }

private:
    std::string method_;
    std::string path_;
    std::optional<std::string> url_;
    std::vector<std::pair<std::string, std::string>> parameters_;
    pf::HttpHeaders customHeaders_;
    std::vector<FLFormField> formFields_;
    pf::TimeInterval timeoutInterval_ = kTimeoutInterval;
};

// Query escaping: every byte but letters, digits, "-", "_", ".", "~" becomes "%XX".
std::string flEscapeURLString(std::string_view text);

} // namespace faultline
