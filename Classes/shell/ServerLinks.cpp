/*
 * Builds query URLs on a configurable base address and sends them as asynchronous GET requests or
 * hands them to the browser. Pings and news are single requests whose answers are judged by one
 * shared test, a 200 status with a body. Icon and album-art lookups run through a small
 * self-owning object that can chain requests and answers its caller once, by the last answer or by
 * an overall time limit. The settings store is the only state kept between calls: it supplies the
 * base URL and remembers the news item last read and whether the usage ping went through.
 */
#include "Classes/shell/ServerLinks.h"

#include <memory>
#include <utility>

#include "Classes/connection/Utils.h"
#include "Classes/shell/AppBundle.h"
#include "Classes/shell/GetMacAddress.h"
#include "Classes/shell/HttpFetch.h"
#include "Classes/shell/SharedUDID.h"
#include "Classes/shell/ShellSettings.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpClient.h"
#include "platform/values/Json.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"
#include "platform/device/UrlOpener.h"
#include "platform/storage/UserDefaults.h"

namespace trevlin {

namespace {

constexpr const char* kServicePath = "/serverapp/";

// Every request starts with the small text cap; callers that expect a picture, or an even shorter
// answer, replace maxResponseBytes afterwards. Local caches are bypassed so that each call asks
// the server itself.
pf::HttpRequest getRequest(std::string url, pf::TimeInterval timeout) {
    pf::HttpRequest request(std::move(url), timeout);
    request.cachePolicy = pf::HttpRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    request.maxResponseBytes = ServerLinks::kMaxAnswerBytes;
    return request;
}

// A missing response, another status and a 200 with an empty body all count as the same failure,
// so callers need one test before they read the body.
bool isOkWithBody(const std::optional<pf::HttpResponse>& response) {
    return response && response->statusCode == 200 && !response->body.empty();
}

std::string flag(bool on) { return on ? "1" : "0"; }

// A lookup of one or more requests in a row (album art: the service's answer, then the
// picture it names). Each request's time-out is an idle one, so a server sending a byte at a
// time could keep it going for good: the whole ends within `limit`, with nothing. Its state
// changes on the caller's executor only; the request under way holds it, the limit does not.
class TimedLookup final : public std::enable_shared_from_this<TimedLookup> {
public:
    // What to do with a request's answer: finish(), or fetch() the next.
    using Step = std::function<void(TimedLookup&, std::optional<pf::HttpResponse>)>;

    // `what` is kept as a pointer, not copied, so it must outlive the lookup; a string literal
    // does.
    TimedLookup(const char* what, pf::Executor executor, ServerLinks::DataCompletion completion)
        : what_(what), executor_(std::move(executor)), completion_(std::move(completion)) {}

    void start(pf::TimeInterval limit, pf::HttpRequest request, Step step) {
        // With a strong reference here, a lookup answered in one second would still stay in memory
        // until the whole limit had passed.
        const std::weak_ptr<TimedLookup> weak = weak_from_this();
        pf::DispatchQueue::getGlobalQueue()->after(limit, [weak, limit, executor = executor_] {
            // The timer fires on a global queue, so the work hops to the caller's executor before
            // it reads or changes the lookup. The executor is captured as a copy because the
            // lookup may be gone by then.
            executor([weak, limit] {
                const auto self = weak.lock();
                // Usual end of the timer: the lookup has already been answered and released, or
                // finished but is still held somewhere.
                if (!self || self->finished_) return;
                pf::logf(pf::LogLevel::Warning, "%s lookup not done in %.0f s: given up", self->what_, limit);
                self->finish(std::nullopt);
            });
        });
        fetch(std::move(request), std::move(step));
    }

    void fetch(pf::HttpRequest request, Step step) {
        // The handler's strong reference is what keeps the lookup alive between requests, as
        // nobody else stores it. A step that calls this again puts the new request in task_, so
        // finish() cancels the one under way and not an earlier one.
        task_ = fetchWhole(pf::HttpClient::shared(), std::move(request), executor_,
                           [self = shared_from_this(), step = std::move(step)](std::optional<pf::HttpResponse> response) {
                               // An answer that was already on its way when the limit struck is
                               // dropped here, so the completion does not run a second time.
                               if (!self->finished_) step(*self, std::move(response));
                           });
    }

    void finish(std::optional<pf::Data> data) {
        // Set before the cancel below, so that a handler run because of the cancel finds the
        // lookup finished and does nothing.
        finished_ = true;
        // Stopping the request lets go of its handlers, the last hold on the lookup.
        if (const auto task = std::exchange(task_, nullptr)) task->cancel();
        // Taken out of the member so that whatever the completion captured is released when this
        // call ends.
        const auto completion = std::move(completion_);
        completion(std::move(data));
    }

    // Finishes with the body of a 200 answer that has one, else with nothing.
    static void finishWithBody(TimedLookup& lookup, std::optional<pf::HttpResponse> response) {
        // `return` with a void call: finish() runs and the function ends, so the body is not read
        // from a failed answer.
        if (!isOkWithBody(response)) return lookup.finish(std::nullopt);
        lookup.finish(std::move(response->body));
    }

private:
    const char* const what_;
    const pf::Executor executor_;
    // Called once, by finish(), which moves it out.
    ServerLinks::DataCompletion completion_;
    // The request under way; null before the first fetch() and after finish().
    std::shared_ptr<pf::HttpTask> task_;
    // Goes from false to true once; late answers and the time limit both check it.
    bool finished_ = false;
};

} // namespace

std::string ServerLinks::serviceURL() {
    // An empty setting counts as absent and gives the default.
    auto url = pf::UserDefaults::standardUserDefaults().stringForKey(kServiceURLKey).value_or("");
    if (url.empty()) url = kDefaultServiceURL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    // Trailing slashes are gone because the paths added to this start with one: a base ending in
    // "/app//" comes back ending in "/app".
    return url;
}

// Path and parameter names are added as they stand, so they must need no encoding; only values are
// encoded. For "/review.php" with F = 3 and CC = US the result is the base followed by
// "/review.php?F=3&CC=US". An empty list adds no "?".
std::string ServerLinks::urlFor(std::string_view path, std::initializer_list<Param> params) {
    std::string url = serviceURL();
    url += path;
    char separator = '?';
    for (const auto& [name, value] : params) {
        url += separator;
        url += name;
        url += '=';
        url += Utils::urlencode(value);
        separator = '&';
    }
    return url;
}

bool ServerLinks::isFetchableImageURL(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    // Schemes ignore case, so "HTTPS" is accepted as well.
    const auto scheme = pf::lowercase(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    const auto rest = url.substr(colon + 3);
    return !rest.empty() && rest.front() != '/';
}

void ServerLinks::logUser() {
    auto& device = pf::Device::current();
    const auto url = urlFor(kServicePath, {{"MOD", "LOG_DEVICE"},
                                           {"OPEN_UDID", SharedUDID::value()},
                                           {"PRODUCT_ID", getProductTag()},
                                           {"MAC", GetMacAddress::value()},
                                           {"VERSION", AppBundle::version()},
                                           {"COUNTRY_CODE", device.countryCode()}});
    // Nothing listens for the answer, so no handler and no executor call is needed.
    pf::HttpClient::shared().start(getRequest(url, kPingTimeout), [](std::function<void()>) {}, {});
}

void ServerLinks::checkNews(bool appUpdated, bool firstRun, pf::Executor executor,
                            std::function<void(std::optional<NewsItem>)> completion) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    const auto url = urlFor(kServicePath, {{"MOD", "GET_NEWS"},
                                           {"UID", SharedUDID::value()},
                                           {"PRODUCT", "CORVANE"},
                                           {"DEVICE", "IPHONE"},
                                           {"APP_TYPE", "PAID"},
                                           {"APP_VERSION", AppBundle::version()},
                                           {"OS_VERSION", pf::Device::current().systemVersion()},
                                           {"LAST_READ_ID", std::to_string(defaults.integerForKey(kLastReadNewsIDKey))},
                                           {"APP_UPDATE", flag(appUpdated)},
                                           {"APP_FIRST_RUN", flag(firstRun)}});
    fetchWhole(pf::HttpClient::shared(), getRequest(url, kNewsTimeout), std::move(executor),
               [completion = std::move(completion)](std::optional<pf::HttpResponse> response) {
                   // Every path through this handler ends in one completion call, so the caller
                   // always learns that the check is over once the request has been answered.
                   if (!isOkWithBody(response)) return completion(std::nullopt);
                   const std::string text(response->body.begin(), response->body.end());
                   const auto news = pf::Json::parse(text);
                   if (!news || (*news)["Status"].integerValue() != 1) return completion(std::nullopt);
                   NewsItem item;
                   item.id = (*news)["ID"].integerValue();
                   // An item without a text link is still handed over, with `link` empty.
                   if (const auto* link = (*news)["Link"].asString()) item.link = *link;
                   auto store = pf::UserDefaults::standardUserDefaults();
                   // Stored before the caller sees the item: it counts as read even if it is not
                   // shown, and the next check sends its number as LAST_READ_ID.
                   store.setInteger(item.id, kLastReadNewsIDKey);
                   store.synchronize();
                   completion(std::move(item));
               });
}

void ServerLinks::trackUser(pf::Executor executor, std::function<void(bool)> completion) {
    // The key's presence decides, not its value.
    if (!pf::UserDefaults::standardUserDefaults().objectForKey(kDidTrackKey).isNil()) {
        // Sent through the executor even though the answer is known, so that the completion runs
        // in the same place as after a real request.
        if (completion) executor([completion] { completion(true); });
        return;
    }
    const auto url = urlFor(kServicePath, {{"MOD", "LOG_USE"}, {"UID", SharedUDID::value()}, {"PRODUCT", "TREVLIN"}});
    fetchWhole(pf::HttpClient::shared(), getRequest(url, kPingTimeout), std::move(executor),
               [completion = std::move(completion)](std::optional<pf::HttpResponse> response) {
                   // After a failure the key stays absent, so the next call sends the ping again.
                   const bool done = isOkWithBody(response);
                   if (done) {
                       auto store = pf::UserDefaults::standardUserDefaults();
                       store.setObject("YES", kDidTrackKey);
                       store.synchronize();
                   }
                   if (completion) completion(done);
               });
}

void ServerLinks::getRemoteIconImageData(const std::string& appName, const std::string& version,
                                         pf::Executor executor, DataCompletion completion) {
    const auto os = pf::UserDefaults::standardUserDefaults().integerForKey(ShellSettings::kOSID);
    const auto url = urlFor(kServicePath, {{"MOD", "GET_ICON"},
                                           {"app_name", appName},
                                           {"app_os", std::to_string(os)},
                                           {"app_version", version}});
    auto request = getRequest(url, kIconTimeout);
    // Raises the cap from the 64 KB for text answers to the 4 MB default for pictures.
    request.maxResponseBytes = ImageLimits{}.maxBytes;
    // The temporary pointer is enough: the request started by start() holds the lookup from then
    // on.
    std::make_shared<TimedLookup>("Application icon", std::move(executor), std::move(completion))
        ->start(kIconLookupLimit, std::move(request), TimedLookup::finishWithBody);
}

void ServerLinks::getRemoteAlbumImageData(const std::string& artist, const std::string& trackName,
                                          const std::string& albumName, pf::Executor executor,
                                          DataCompletion completion, ImageLimits limits) {
    const auto url = urlFor(kServicePath, {{"MOD", "GET_ALBUM_ART"},
                                           {"ARTIST", artist},
                                           {"TRACK", trackName},
                                           {"ALBUM", albumName},
                                           {"SIZE", "M"}});
    // This time-out covers the first request only; the picture gets limits.timeout, and the
    // overall limit spans both.
    auto request = getRequest(url, kAlbumArtTimeout);
    request.maxResponseBytes = 8 * 1024;  // a URL, not an image
    std::make_shared<TimedLookup>("Album art", std::move(executor), std::move(completion))
        ->start(kAlbumArtLookupLimit, std::move(request), [limits](TimedLookup& lookup, std::optional<pf::HttpResponse> answer) {
            if (!isOkWithBody(answer)) return lookup.finish(std::nullopt);
            // Whitespace around the URL, such as a final line break, would otherwise end up in the
            // request or spoil the scheme test.
            const std::string imageURL(pf::trimWhitespace(
                std::string_view(reinterpret_cast<const char*>(answer->body.data()), answer->body.size())));
            if (!isFetchableImageURL(imageURL)) return lookup.finish(std::nullopt);
            auto imageRequest = getRequest(imageURL, limits.timeout);
            imageRequest.maxResponseBytes = limits.maxBytes;
            // The same lookup goes on, so the picture has only what is left of the overall limit:
            // if the first answer took 4 of the 30 seconds, 26 remain.
            lookup.fetch(std::move(imageRequest), TimedLookup::finishWithBody);
        });
}

bool ServerLinks::launchAppLinkFrom(int from, int to) {
    return pf::UrlOpener::shared().openURL(urlFor("/applink.php", {{"F", std::to_string(from)},
                                                                   {"T", std::to_string(to)},
                                                                   {"CC", pf::Device::current().countryCode()}}));
}

bool ServerLinks::launchReviewFrom(int from) {
    return pf::UrlOpener::shared().openURL(
        urlFor("/review.php", {{"F", std::to_string(from)}, {"CC", pf::Device::current().countryCode()}}));
}

} // namespace trevlin
