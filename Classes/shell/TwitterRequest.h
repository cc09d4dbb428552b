#pragma once
// One HTTP request signed by OAuth 1.0 with HMAC-SHA1 (RFC 5849): the request's own
// parameters go in a form body, the protocol parameters and the signature in the
// Authorization header. Sent through pf::HttpClient::shared(); its delegate hears on the
// executor given at construction (the main run loop in the app). One exchange at a time:
// execute() does nothing while one runs. The delegate is not owned.
//
// Nothing secret is logged: not the signing key, the signature, the header, the body (a
// login's body holds the password) nor the answer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Classes/shell/TwitterConsumer.h"
#include "Classes/shell/TwitterToken.h"
#include "platform/dispatch/Executor.h"
#include "platform/http/HttpTask.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace trevlin {

class TwitterRequest;

class TwitterRequestDelegate {
public:
    virtual ~TwitterRequestDelegate() = default;
    // The body of a 200 answer.
    virtual void twitterRequestDidFinishLoadingData(TwitterRequest& request, const pf::Data& data) = 0;
    // Another status (`error` empty; statusCode() and responseBody() tell what came back)
    // or a transport failure (`error` set).
    virtual void twitterRequestDidFailWithError(TwitterRequest& request, const std::optional<pf::Error>& error) = 0;
};

class TwitterRequest final : public std::enable_shared_from_this<TwitterRequest> {
public:
    using Parameters = std::map<std::string, std::string>;
    static constexpr double kTimeout = 15.0;
    // Tokens, a posted status and a followed user are answers of a few kilobytes: a longer
    // one fails the request instead of filling memory.
    static constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
    static constexpr const char* kErrorDomain = "TwitterErrorDomain";
    static constexpr int kBadURL = 1; // the URL has no form that can be signed

    explicit TwitterRequest(pf::Executor executor) : executor_(std::move(executor)) {}
    // Stops an exchange still under way: nobody is left to hear its answer.
    ~TwitterRequest() { cancel(); }
    TwitterRequest(const TwitterRequest&) = delete;
    TwitterRequest& operator=(const TwitterRequest&) = delete;

    void setTwitterConsumer(TwitterConsumer consumer) { consumer_ = std::move(consumer); }
    void setParameters(Parameters parameters) { parameters_ = std::move(parameters); }
    void setToken(std::optional<TwitterToken> token) { token_ = std::move(token); }
    void setUrl(std::string url) { url_ = std::move(url); }
    void setMethod(std::string method) { method_ = std::move(method); }
    void setDelegate(std::weak_ptr<TwitterRequestDelegate> delegate) { delegate_ = std::move(delegate); }
    void setMessageTypeID(std::int32_t type) { messageTypeID_ = type; }
    std::int32_t messageTypeID() const { return messageTypeID_; }
    int statusCode() const { return statusCode_; }
    const pf::Data& responseBody() const { return data_; }

    void execute();
    void cancel();

    // The pieces of signing, public for the tests that check them against another signer.
    // Percent-encoding of every byte but ASCII letters, digits and "-._~" (RFC 3986).
    static std::string formEncodeString(std::string_view text);
    // The reverse: "%XX" becomes its byte; anything else stays as it is.
    static std::string formDecodeString(std::string_view text);
    // Encoded names and values, sorted by name then value, "name=value" joined by "&".
    static std::string normalizedRequestParameters(const Parameters& parameters);
    // Scheme and host in lower case, the port unless it is the scheme's default, the path.
    static std::optional<std::string> baseStringURI(std::string_view url);
    static std::optional<std::string> signatureBaseString(std::string_view method, std::string_view url,
                                                          const Parameters& allParameters);
    static std::string signingKey(std::string_view consumerSecret, const std::optional<std::string>& tokenSecret);
    // Protocol parameters with the signature added, as the Authorization header's value.
    static std::string authorizationHeader(const Parameters& oauthParameters);

private:
    void finish();

    pf::Executor executor_;
    TwitterConsumer consumer_;
    Parameters parameters_;
    std::optional<TwitterToken> token_;
    std::string url_;
    std::string method_ = "POST";
    std::weak_ptr<TwitterRequestDelegate> delegate_;
    std::int32_t messageTypeID_ = 0;

    std::shared_ptr<pf::HttpTask> task_; // while running
    pf::Data data_;
    int statusCode_ = 0;
};

} // namespace trevlin
