/*
 * Signs a request and runs it as one HTTP exchange. execute() gathers the protocol parameters,
 * signs them together with the request's own, and starts a task whose handlers collect status and
 * body until finish() or the failure handler reports to the delegate. The static helpers form the
 * signing chain: encode, sort and join, then add method and URL. The object must be held by a
 * shared_ptr, because the handlers reach it through a weak pointer and do nothing once that is
 * empty.
 */
#include "Classes/shell/TwitterRequest.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "Classes/shell/TwitterUtils.h"
#include "platform/http/HttpClient.h"
#include "platform/values/PercentEncoding.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"
#include "platform/values/Uuid.h"

namespace trevlin {
namespace {


} // namespace

std::string TwitterRequest::formEncodeString(std::string_view text) { return pf::percentEncoded(text); }

std::string TwitterRequest::formDecodeString(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, or the "%" is copied as it stands: "a%41%4"
        // becomes "aA%4". A "+" isn't turned into a space.
        int high = i + 2 < text.size() && text[i] == '%' ? pf::hexDigitValue(text[i + 1]) : -1;
        int low = high >= 0 ? pf::hexDigitValue(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string TwitterRequest::normalizedRequestParameters(const Parameters& parameters) {
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [name, value] : parameters) encoded.emplace_back(formEncodeString(name), formEncodeString(value));
    // The map's order is that of the raw names, but the signature needs the encoded order. A name
    // starting with "{" sorts after "a" when raw and before it once encoded, as it then starts
    // with "%".
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out += '&';
        out += name + "=" + value;
    }
    return out;
}

std::optional<std::string> TwitterRequest::baseStringURI(std::string_view url) {
    std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    std::string scheme = pf::lowercase(url.substr(0, schemeEnd));
    std::string_view rest = url.substr(schemeEnd + 3);
    // npos is the largest size_t, so min() picks whichever delimiter exists, and npos remains only
    // when there is neither.
    std::size_t pathStart = std::min(rest.find('/'), rest.find('?'));
    std::string authority = pf::lowercase(rest.substr(0, pathStart));
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    std::string_view path = pathStart == std::string_view::npos ? "" : rest.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    // Only the scheme's own default port goes: under https "host:443" becomes "host", while
    // "host:80" and "host:8443" keep theirs.
    if ((scheme == "http" && authority.ends_with(":80")) || (scheme == "https" && authority.ends_with(":443"))) {
        authority.erase(authority.rfind(':'));
    }
    return scheme + "://" + authority + (path.empty() ? "/" : std::string(path));
}

std::optional<std::string> TwitterRequest::signatureBaseString(std::string_view method, std::string_view url,
                                                               const Parameters& allParameters) {
    std::optional<std::string> base = baseStringURI(url);
    if (!base) return std::nullopt;
    // The parameters are encoded a second time here, as one unit: a value "x y" is "x%20y" after
    // normalizing and "x%2520y" in the base string.
    return pf::uppercase(method) + "&" + formEncodeString(*base) + "&" +
           formEncodeString(normalizedRequestParameters(allParameters));
}

std::string TwitterRequest::signingKey(std::string_view consumerSecret, const std::optional<std::string>& tokenSecret) {
    // The "&" stays even without a token, as in a login: the secret "abc" alone gives the key
    // "abc&".
    return formEncodeString(consumerSecret) + "&" + (tokenSecret ? formEncodeString(*tokenSecret) : "");
}

std::string TwitterRequest::authorizationHeader(const Parameters& oauthParameters) {
    std::string header = "OAuth realm=\"\"";
    // Each pair can start with a comma because the realm always comes before it.
    for (const auto& [name, value] : oauthParameters) {
        header += ", " + formEncodeString(name) + "=\"" + formEncodeString(value) + "\"";
    }
    return header;
}

void TwitterRequest::execute() {
    if (task_) return;
    data_.clear();
    statusCode_ = 0;
    Parameters oauth = {
        {"oauth_consumer_key", consumer_.key},
        {"oauth_signature_method", "HMAC-SHA1"},
        {"oauth_timestamp", std::to_string(static_cast<long long>(std::time(nullptr)))},
        {"oauth_nonce", pf::Uuid::create().string()},
        {"oauth_version", "1.0"},
    };
    if (token_) oauth["oauth_token"] = token_->token;
    // The signature covers both sets, but they travel apart: the oauth ones in the header,
    // parameters_ in the body.
    Parameters all = parameters_;
    all.insert(oauth.begin(), oauth.end());

    pf::HttpRequest request(url_, kTimeout);
    request.method = method_;
    request.maxResponseBytes = kMaxAnswerBytes;
    request.cachePolicy = pf::HttpRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    // The signature holds for this URL only; a redirect would carry the password elsewhere or
    // turn a post into a bodiless GET whose 200 looks like success.
    request.redirectPolicy = pf::HttpRequest::RedirectPolicy::None;
    // Weak, so a running exchange doesn't keep this object alive; when the last owner lets go, the
    // destructor cancels the task.
    auto weak = weak_from_this();
    std::optional<std::string> base = signatureBaseString(method_, url_, all);
    if (!base) {
        // Nothing unsigned goes out.
        executor_([weak] {
            auto self = weak.lock();
            auto delegate = self ? self->delegate_.lock() : nullptr;
            if (delegate) delegate->twitterRequestDidFailWithError(*self, pf::Error(kErrorDomain, kBadURL));
        });
        return;
    }
    {
        std::string key = signingKey(consumer_.secret, token_ ? std::optional(token_->secret) : std::nullopt);
        // Added only after the base string was built, since a signature can't cover itself.
        oauth["oauth_signature"] = TwitterUtils::encodeData(TwitterUtils::generateSignatureOverString(*base, key));
        request.headers.set("Authorization", authorizationHeader(oauth));
    }
    // Uses the same encoding as the signed text, so the service can rebuild the base string from
    // what it receives.
    std::string body = normalizedRequestParameters(parameters_);
    request.body = pf::dataFromString(body);
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");

    pf::HttpHandlers handlers;
    handlers.onResponse = [weak](const pf::HttpResponse& response) {
        if (auto self = weak.lock()) self->statusCode_ = response.statusCode;
    };
    handlers.onData = [weak](const pf::Data& chunk) {
        if (auto self = weak.lock()) self->data_.insert(self->data_.end(), chunk.begin(), chunk.end());
    };
    handlers.onFinish = [weak] {
        if (auto self = weak.lock()) self->finish();
    };
    handlers.onFailure = [weak](const pf::Error& error) {
        auto self = weak.lock();
        if (!self) return;
        // Dropping the task first lets the delegate call execute() again, and clearing the data
        // keeps a partial body from being read as an answer.
        self->task_.reset();
        self->data_.clear();
        if (auto delegate = self->delegate_.lock()) delegate->twitterRequestDidFailWithError(*self, error);
    };
    task_ = pf::HttpClient::shared().start(std::move(request), executor_, std::move(handlers));
}

void TwitterRequest::finish() {
    // Cleared before the delegate hears, so it may call execute() from its callback. It must be
    // done with the body by then: data_ is passed by reference and execute() empties it.
    task_.reset();
    auto delegate = delegate_.lock();
    // Only 200 is success; even 201 goes to the failure call, where the body can still be read
    // through responseBody().
    if (statusCode_ == 200) {
        if (delegate) delegate->twitterRequestDidFinishLoadingData(*this, data_);
    } else {
        pf::logf(pf::LogLevel::Warning, "Request failed with status code %d", statusCode_);
        if (delegate) delegate->twitterRequestDidFailWithError(*this, std::nullopt);
    }
}

void TwitterRequest::cancel() {
    if (!task_) return;
    task_->cancel();
    // Without this, the guard in execute() would block the next exchange.
    task_.reset();
}

} // namespace trevlin
