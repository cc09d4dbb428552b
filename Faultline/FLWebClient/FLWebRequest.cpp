/*
 * Turns a request described by its callers into a platform request. URLRequest() draws the parts
 * together: fullURL() joins the address and the escaped parameters, formData() writes the
 * multipart body, and the method decides how redirects and oversized answers are treated. The
 * helpers above the class quote names and find a boundary that occurs in none of the parts.
 * Building the body also changes the request's own headers, so the order of steps in URLRequest()
 * matters.
 */
#include "Faultline/FLWebClient/FLWebRequest.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "platform/values/PercentEncoding.h"
#include "platform/values/Crypto.h"

namespace faultline {
namespace {

constexpr std::string_view kCRLF = "\r\n";
// 16 bytes give 32 hex digits, so with its 11-character prefix a boundary has 43 characters,
// within the 70 that MIME allows.
constexpr std::size_t kBoundaryRandomBytes = 16;

void append(pf::Data& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A quoted-string: backslash before quotes and backslashes; line breaks, which would end the
// header line, as percent escapes the way browsers send them.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// File data may hold zero bytes, so the search runs over the whole range of the container instead
// of stopping at a terminator.
bool contains(const pf::Data& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bool occursIn(const FLFormField& part, std::string_view boundary) {
    if (contains(part.field, boundary) || contains(part.fileName.value_or(""), boundary) ||
        contains(part.mimeType.value_or(""), boundary)) {
        return true;
    }
    // The type held by the variant picks the overload of contains: text is searched as a string
    // view, file data as bytes.
    return std::visit([&](const auto& value) { return contains(value, boundary); }, part.value);
}

std::string randomBoundary() {
    auto bytes = pf::randomBytes(kBoundaryRandomBytes);
    if (!bytes) throw std::runtime_error("no random bytes for a multipart boundary");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string boundary = "FLBoundary-";
    for (std::uint8_t b : *bytes) {
        // High half first: 0xAF becomes "af".
        boundary += kHex[b >> 4];
        boundary += kHex[b & 0xF];
    }
    return boundary;
}

std::string boundaryFor(const std::vector<FLFormField>& parts) {
    // A clash draws a new boundary; with 128 random bits a second round is very unlikely. When no
    // random bytes can be had, the exception from randomBoundary() ends the loop.
    for (;;) {
        std::string boundary = randomBoundary();
        if (std::none_of(parts.begin(), parts.end(), [&](const auto& p) { return occursIn(p, boundary); })) {
            return boundary;
        }
    }
}

} // namespace

// Callers pass raw values: a "%" in one is the character itself, not the start of an escape.
std::string flEscapeURLString(std::string_view text) { return pf::percentEncoded(text); }

std::shared_ptr<FLWebRequest> FLWebRequest::requestWithMethod(std::string method, std::string path) {
    return std::make_shared<FLWebRequest>(std::move(method), std::move(path));
}

FLWebRequest::FLWebRequest(std::string method, std::string path) : method_(std::move(method)), path_(std::move(path)) {
    assert(!method_.empty() && "method");
}

void FLWebRequest::addValue(std::string value, std::string_view headerField) {
    customHeaders_.set(headerField, std::move(value));
}

void FLWebRequest::addHeaders(const pf::HttpHeaders& headers) {
    for (const auto& [name, value] : headers.fields()) {
        if (!customHeaders_.contains(name)) customHeaders_.set(name, value);
    }
}

void FLWebRequest::addValueForFormField(std::string value, std::string field) {
    // The type is kept for the record: formData() writes "text/plain" itself for a text value.
    formFields_.push_back({std::move(field), std::move(value), "text/plain", std::nullopt});
}

void FLWebRequest::addData(pf::Data data, std::optional<std::string> mimeType, std::string fileName, std::string field) {
    formFields_.push_back({std::move(field), std::move(data), std::move(mimeType), std::move(fileName)});
}

void FLWebRequest::addValueForFormFromDict(const std::map<std::string, std::string>& values, std::string_view prefix) {
    for (const auto& [key, value] : values) {
        // With prefix "user" and key "id" the field is named "user[id]". The map yields its keys
        // in sorted order, so the fields are too.
        addValueForFormField(value, std::string(prefix) + "[" + key + "]");
    }
}

std::string FLWebRequest::fullURL() const {
    // A URL that was set replaces path_ altogether. With "/a?x=1" and the parameter q = "b c" the
    // result is "/a?x=1&q=b%20c".
    std::string url = url_.value_or(path_);
    if (parameters_.empty()) return url;
    url += contains(url, "?") ? '&' : '?';
    for (const auto& [key, value] : parameters_) {
        url += flEscapeURLString(key) + "=" + flEscapeURLString(value) + "&";
    }
    // Drops the "&" behind the last pair; the early return above guarantees that there is one.
    url.pop_back();
    return url;
}

std::optional<pf::Data> FLWebRequest::formData() {
    if (formFields_.empty()) return std::nullopt;
    // Each call draws a fresh boundary, so a body fits only the Content-Type header set by the
    // same call.
    const std::string boundary = boundaryFor(formFields_);
    pf::Data body;
    // Stands before the first delimiter, in the preamble of a multipart body, which MIME readers
    // skip.
    append(body, "MIME-Version: 1.0");
    append(body, kCRLF);
    for (const auto& part : formFields_) {
        append(body, "--" + boundary);
        append(body, kCRLF);
        append(body, "Content-Disposition: form-data; name=" + quoted(part.field));
        if (const auto* text = std::get_if<std::string>(&part.value)) {
            append(body, kCRLF);
            append(body, "Content-Type: text/plain");
            append(body, kCRLF);
            // The second line break makes the empty line that parts a field's headers from its
            // content.
            append(body, kCRLF);
            append(body, *text);
        } else {
            append(body, "; filename=" + quoted(part.fileName.value_or("")));
            append(body, kCRLF);
            if (part.mimeType) {
                append(body, "Content-Type: " + *part.mimeType);
                append(body, kCRLF);
                append(body, "Content-Transfer-Encoding: binary");
            } else {
                append(body, "Content-Type: application/octet-stream");
            }
            append(body, kCRLF);
            append(body, kCRLF);
            const auto& bytes = std::get<pf::Data>(part.value);
            body.insert(body.end(), bytes.begin(), bytes.end());
        }
        // This line break belongs to the delimiter that follows, not to the content, so file bytes
        // gain nothing at their end.
        append(body, kCRLF);
    }
    append(body, "--" + boundary + "--");
    append(body, kCRLF);
    customHeaders_.set("Content-Type", "multipart/form-data; boundary=" + boundary);
    return body;
}

pf::HttpRequest FLWebRequest::URLRequest() {
    pf::HttpRequest request(fullURL(), timeoutInterval_);
    request.cachePolicy = pf::HttpRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    // The identification headers carry the API key: they go to no other host than the one asked.
    // Any other method is not followed at all: a 301/302/303 would be re-sent as a bodiless GET
    // whose 200 passes for the upload's; the 3xx is the answer instead.
    request.redirectPolicy = method_ == "GET" ? pf::HttpRequest::RedirectPolicy::SameHost
                                              : pf::HttpRequest::RedirectPolicy::None;
    request.method = method_;
    request.maxResponseBytes = kMaxAnswerBytes;
    // An upload's answer counts by its status: failing one past the cap would send again, at
    // every chance, what the server already took. A fetch needs its whole body.
    if (method_ != "GET") request.pastTheCap = pf::HttpRequest::PastTheCap::Cut;
    // formData() must run before the headers are copied: it writes the boundary into
    // customHeaders_, and a copy made earlier would lack it. Without form fields no body is set
    // and the caller's Content-Type stays as it was.
    if (auto body = formData()) request.body = std::move(*body);
    request.headers = customHeaders_;
    return request;
}

} // namespace faultline
