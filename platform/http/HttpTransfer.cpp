#include "platform/http/HttpTransfer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/http/CurlLibrary.h"
#include "platform/http/HttpClient.h"

namespace pf {

namespace {

const CurlLibrary& curl() { return CurlLibrary::loaded(); }

std::string_view trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool hasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isValidFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (c <= ' ' || c == ':' || c == 0x7f) return false;
    }
    return true;
}

// Whether `text` is the decimal form of `length` (leading zeros allowed).
bool isLength(std::string_view text, std::size_t length) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    return text == (length == 0 ? std::string() : std::to_string(length));
}

// One part of `url`, or of `reference` resolved against it when given; nothing when curl
// cannot parse them.
std::optional<std::string> urlPart(const std::string& url, CURLUPart part, const std::string* reference = nullptr) {
    CURLU* parsed = curl().url();
    if (!parsed) return std::nullopt;
    std::optional<std::string> result;
    char* value = nullptr;
    if (curl().url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        (!reference || curl().url_set(parsed, CURLUPART_URL, reference->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) &&
        curl().url_get(parsed, part, &value, 0) == CURLUE_OK) {
        result = value;
        curl().free(value);
    }
    curl().url_cleanup(parsed);
    return result;
}

// The scheme of `url` in lower case (as curl answers it), or nothing when curl cannot parse it.
std::optional<std::string> schemeOf(const std::string& url) { return urlPart(url, CURLUPART_SCHEME); }

std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

HttpTransfer::HttpTransfer(HttpRequest request, Executor executor, HttpHandlers handlers, std::string trustAnchorFile)
    : request_(std::move(request)),
      executor_(std::move(executor)),
      handlers_(std::move(handlers)),
      trustAnchorFile_(std::move(trustAnchorFile)) {}

HttpTransfer::~HttpTransfer() {
    if (easy_) curl().easy_cleanup(easy_);
    if (headerList_) curl().slist_free_all(headerList_);
}

Error HttpTransfer::curlError(CURLcode code, const std::string& detail) const {
    std::string description = curl().easy_strerror(code);
    if (!detail.empty()) description += ": " + detail;
    return Error(HttpClient::kErrorDomain, code,
                 {{Error::kLocalizedDescriptionKey, description}, {HttpClient::kFailingURLKey, request_.url}});
}

bool HttpTransfer::prepare(Error* error) {
    const auto refuse = [&](CURLcode code, const std::string& detail) {
        if (error) *error = curlError(code, detail);
        return false;
    };
    if (!CurlLibrary::load()) {
        if (error) {
            *error = Error(HttpClient::kErrorDomain, CURLE_FAILED_INIT,
                           {{Error::kLocalizedDescriptionKey, "libcurl could not be loaded"},
                            {HttpClient::kFailingURLKey, request_.url}});
        }
        return false;
    }

    // curl reads the URL up to a NUL: what follows, host or path, would be dropped unseen.
    if (request_.url.find('\0') != std::string::npos) return refuse(CURLE_URL_MALFORMAT, "a NUL byte in the URL");
    const auto scheme = schemeOf(request_.url);
    if (!scheme) return refuse(CURLE_URL_MALFORMAT, "not an absolute URL");
    if (*scheme != "http" && *scheme != "https") return refuse(CURLE_UNSUPPORTED_PROTOCOL, "scheme \"" + *scheme + "\" refused");
    if (!isValidFieldName(request_.method)) return refuse(CURLE_BAD_FUNCTION_ARGUMENT, "invalid method");

    // The body's framing is ours: a length the body does not have, or a transfer coding
    // curl does not apply, has the server take the rest (or the next request on the
    // connection) for a request of its own.
    if (request_.headers.contains("Transfer-Encoding")) {
        return refuse(CURLE_BAD_FUNCTION_ARGUMENT, "Transfer-Encoding is the client's to choose");
    }
    if (const auto length = request_.headers.value("Content-Length"); length && !isLength(*length, request_.body.size())) {
        return refuse(CURLE_BAD_FUNCTION_ARGUMENT, "Content-Length does not match the body");
    }
    for (const auto& [name, value] : request_.headers.fields()) {
        if (!isValidFieldName(name) || hasLineBreakOrNul(value)) {
            return refuse(CURLE_BAD_FUNCTION_ARGUMENT, "invalid header field");
        }
        // "Name;" is curl's way to send a field with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* extended = curl().slist_append(headerList_, line.c_str());
        if (!extended) return refuse(CURLE_OUT_OF_MEMORY, {});
        headerList_ = extended;
    }
    // No "Expect: 100-continue" round trip before bodies unless the caller asks for one.
    if (!request_.headers.contains("Expect")) {
        curl_slist* extended = curl().slist_append(headerList_, "Expect:");
        if (!extended) return refuse(CURLE_OUT_OF_MEMORY, {});
        headerList_ = extended;
    }

    easy_ = curl().easy_init();
    if (!easy_) return refuse(CURLE_FAILED_INIT, {});

    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl().easy_setopt(easy_, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorBuffer_);
    set(CURLOPT_PRIVATE, this);
    set(CURLOPT_URL, request_.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, request_.redirectPolicy == HttpRequest::RedirectPolicy::None ? 0L : 1L);
    set(CURLOPT_MAXREDIRS, HttpClient::kMaxRedirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trustAnchorFile_.empty()) {
        // Only these anchors: the system's store is not consulted besides them.
        set(CURLOPT_CAINFO, trustAnchorFile_.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTPHEADER, headerList_);
    set(CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &HttpTransfer::onWrite);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_PREREQFUNCTION, &HttpTransfer::onPrerequest);
    set(CURLOPT_PREREQDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.timeoutInterval * 1000));
    // A cut answer is read up to the cap whatever length it announces.
    if (request_.maxResponseBytes > 0 && request_.pastTheCap == HttpRequest::PastTheCap::Fail) {
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request_.maxResponseBytes));
    }

    const std::string& method = request_.method;
    if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (!request_.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        set(CURLOPT_COPYPOSTFIELDS, request_.body.empty() ? "" : reinterpret_cast<const char*>(request_.body.data()));
        if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (rc != CURLE_OK) return refuse(rc, {});
    // Removing the handle otherwise waits for a pending host lookup, on the engine thread.
    // Older libcurl does not know this option and refuses it, so its answer is ignored.
    curl().easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L);
    // A proxy's answer to CONNECT would come as a final block before the server's own.
    curl().easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    return true;
}

void HttpTransfer::cancel() {
    if (cancelled_.exchange(true)) return;
    if (wake_) wake_();
}

void HttpTransfer::started(SteadyTime now) { lastActivity_ = now; }

HttpTransfer::SteadyTime HttpTransfer::idleDeadline() const {
    return lastActivity_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(request_.timeoutInterval));
}

std::size_t HttpTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<HttpTransfer*>(self);
    transfer->headerLine(std::string_view(data, size * count));
    // Stopping here keeps curl from following (finished() makes the redirect the answer),
    // or from reading a body it cannot frame.
    return transfer->redirectRefused_ || transfer->malformed_ ? 0 : size * count;
}

void HttpTransfer::headerLine(std::string_view line) {
    lastActivity_ = std::chrono::steady_clock::now();
    if (responseSent_) return;  // trailers
    // Only a block's first line is a status line; a field named "HTTP/..." is just a field.
    if (std::exchange(atBlockStart_, false) && line.starts_with("HTTP/")) {
        headers_ = {};  // a new answer: an interim one or a redirect came before
        lastField_.clear();
        blockEnded_ = false;
        return;
    }
    if (blockEnded_ || malformed_) return;  // trailers after a body without a byte; a refused head
    // Only a bare line break ends the block: a line of blanks is a fold, and curl reads on.
    if (line == "\r\n" || line == "\n") {
        blockEnded_ = true;
        malformed_ = malformedHead();
        if (malformed_) return;
        redirectRefused_ = !redirectAllowed();
        // After the final answer's block curl calls back only with its trailers.
        atBlockStart_ = anotherAnswerFollows();
        return;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // An old server's fold continues the field before it and reads as one space; with
        // no field before it there is nothing to continue (curl fails such a head itself).
        const auto more = trim(line);
        if (lastField_.empty() || more.empty()) return;
        headers_.set(lastField_, headers_.value(lastField_).value_or("") + " " + std::string(more));
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    lastField_ = trim(line.substr(0, colon));
    headers_.add(lastField_, trim(line.substr(colon + 1)));
}

const char* HttpTransfer::malformedHead() const {
    long status = 0;
    curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    // Nothing here can take the connection over for another protocol, and curl would read
    // on as if the switch were the answer.
    if (status == 101) return "a switch to another protocol, which was not asked for";
    // Chunking frames the body whatever length is given beside it.
    if (headers_.contains("Transfer-Encoding")) return nullptr;
    const auto lengths = headers_.value("Content-Length");
    if (!lengths) return nullptr;
    // Repeated fields arrive joined by commas; the same length repeated is harmless.
    std::optional<std::string_view> first;
    std::string_view rest = *lengths;
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view length = trim(rest.substr(0, comma));
        if (length.empty() || length.find_first_not_of("0123456789") != std::string_view::npos) {
            return "an unreadable Content-Length";
        }
        if (!first) first = length;
        if (length != *first) return "Content-Length fields that disagree";
        if (comma == std::string_view::npos) return nullptr;
        rest.remove_prefix(comma + 1);
    }
}

bool HttpTransfer::redirectAllowed() const {
    if (request_.redirectPolicy != HttpRequest::RedirectPolicy::SameHost) return true;
    // curl follows any 3xx with a Location; its reading of the status line is the one that
    // counts, and it holds this block's code by now.
    long status = 0;
    curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 300 || status > 399) return true;
    const auto location = headers_.value("Location");
    if (!location) return true;
    char* current = nullptr;
    curl().easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current);
    const std::string from = current ? current : request_.url;
    const auto fromHost = urlPart(from, CURLUPART_HOST);
    const auto toHost = urlPart(from, CURLUPART_HOST, &*location);
    if (!fromHost || !toHost || lowercase(*fromHost) != lowercase(*toHost)) return false;
    // Fields asked to go over TLS would go on in clear.
    return schemeOf(from) != "https" || urlPart(from, CURLUPART_SCHEME, &*location) == "https";
}

bool HttpTransfer::anotherAnswerFollows() const {
    long status = 0;
    curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status <= 199) return true;
    // The redirect curl goes on to follow: its next hop's answer.
    return status >= 300 && status <= 399 && request_.redirectPolicy != HttpRequest::RedirectPolicy::None &&
           !redirectRefused_ && headers_.contains("Location");
}

int HttpTransfer::onPrerequest(void* self, char*, char*, int, int) {
    auto* transfer = static_cast<HttpTransfer*>(self);
    // curl follows the Location of a head the connection cut short, which the redirect
    // check at the head's end never saw.
    transfer->headCut_ = !transfer->atBlockStart_ && !transfer->blockEnded_;
    return transfer->headCut_ ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

std::size_t HttpTransfer::onWrite(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->bodyBytes(data, size * count) ? size * count : 0;
}

bool HttpTransfer::bodyBytes(const char* data, std::size_t length) {
    lastActivity_ = std::chrono::steady_clock::now();
    if (cancelled()) return false;
    emitResponse();
    const std::size_t cap = request_.maxResponseBytes;
    if (cap > 0 && length > cap - received_ && request_.pastTheCap == HttpRequest::PastTheCap::Cut) {
        // What fits goes to the caller; stopping here ends the transfer as answered.
        length = cap - received_;
        received_ = cap;
        cutAtCap_ = true;
        if (length > 0) {
            post([self = this, chunk = Data(data, data + length)] {
                if (self->handlers_.onData) self->handlers_.onData(chunk);
            });
        }
        return false;
    }
    received_ += length;
    if (cap > 0 && received_ > cap) {
        capExceeded_ = true;
        return false;
    }
    post([self = this, chunk = Data(data, data + length)] {
        if (self->handlers_.onData) self->handlers_.onData(chunk);
    });
    return true;
}

int HttpTransfer::onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* transfer = static_cast<HttpTransfer*>(self);
    if (dlnow != transfer->lastDownloaded_ || ulnow != transfer->lastUploaded_) {
        transfer->lastDownloaded_ = dlnow;
        transfer->lastUploaded_ = ulnow;
        transfer->lastActivity_ = std::chrono::steady_clock::now();
    }
    return transfer->cancelled() ? 1 : 0;
}

void HttpTransfer::emitResponse() {
    if (responseSent_) return;
    responseSent_ = true;
    HttpResponse response;
    long status = 0;
    curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = static_cast<int>(status);
    char* url = nullptr;
    curl().easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
    response.url = url ? url : request_.url;
    response.headers = headers_;
    post([self = this, response = std::move(response)] {
        if (self->handlers_.onResponse) self->handlers_.onResponse(response);
    });
}

void HttpTransfer::finished(CURLcode result) {
    if (ended_) return;
    // curl counts a close within the final head's fields as the end of an empty answer.
    if (headCut_ || (result == CURLE_OK && !responseSent_ && !blockEnded_)) {
        fail(curlError(CURLE_PARTIAL_FILE, "the connection closed within the answer's header fields"));
        return;
    }
    if (malformed_) {
        fail(curlError(CURLE_WEIRD_SERVER_REPLY, malformed_));
        return;
    }
    if (result == CURLE_OK || redirectRefused_ || cutAtCap_) {
        emitResponse();
        ended_ = true;
        post([self = this] {
            if (self->handlers_.onFinish) self->handlers_.onFinish();
        });
        return;
    }
    if (capExceeded_) {
        fail(curlError(CURLE_FILESIZE_EXCEEDED, "answer larger than " + std::to_string(request_.maxResponseBytes) + " bytes"));
    } else {
        fail(curlError(result, errorBuffer_));
    }
}

void HttpTransfer::timedOut() {
    if (ended_) return;
    char detail[64];
    std::snprintf(detail, sizeof detail, "nothing sent or received for %g s", request_.timeoutInterval);
    fail(curlError(CURLE_OPERATION_TIMEDOUT, detail));
}

void HttpTransfer::abandon() {
    if (ended_ || cancelled()) return;
    // Not through curlError(): a request held back may go before libcurl was ever loaded.
    fail(Error(HttpClient::kErrorDomain, CURLE_ABORTED_BY_CALLBACK,
               {{Error::kLocalizedDescriptionKey, "cancelled: the HTTP client ended before the answer"},
                {HttpClient::kFailingURLKey, request_.url}}));
}

void HttpTransfer::fail(const Error& error) {
    if (ended_) return;
    ended_ = true;
    post([self = this, error] {
        if (self->handlers_.onFailure) self->handlers_.onFailure(error);
    });
}

void HttpTransfer::post(std::function<void()> call) {
    // Holding the transfer keeps its handlers alive until the event has run.
    executor_([keep = shared_from_this(), call = std::move(call)] {
        if (!keep->cancelled()) call();
    });
}

} // namespace pf
