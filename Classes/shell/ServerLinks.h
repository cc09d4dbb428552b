#pragma once
// The maker's web service and web pages: the launch ping, the news item, the one-time
// usage ping, application icons the computer did not supply, album art, and the
// cross-promotion and review pages opened in the browser.
//
// The service's base URL is the setting kServiceURLKey (https by default). Every query
// value is percent-encoded on its own, so "&", "=", "?", "+" or "#" inside a value stays
// inside it. Requests go through pf::HttpClient::shared() asynchronously and report on
// the executor the caller gives; nothing blocks and no thread is started here. Network
// failures and unexpected answers are silent: completions get nothing (or false).
//
// Album art arrives as a URL in the service's reply; that URL comes from outside, so it is
// fetched only when it is http or https, with a size cap and a time-out (ImageLimits). An
// album-art or icon lookup ends, with nothing, after its whole limit (timed by pf::Clock).
// Stateless apart from the settings it reads and writes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/values/Data.h"
#include "platform/dispatch/Executor.h"

namespace trevlin {

// What an image fetched from a URL taken from a reply may cost.
struct ImageLimits {
    std::size_t maxBytes = 4 * 1024 * 1024;
    pf::TimeInterval timeout = 10.0;
};

class ServerLinks final {
public:
    static constexpr const char* kServiceURLKey = "MakerServiceURL";
    static constexpr const char* kDefaultServiceURL = "https://services.halvenworks.com";
    static constexpr const char* kDidTrackKey = "didTrack";
    static constexpr const char* kLastReadNewsIDKey = "LastReadNewsID";

    static constexpr pf::TimeInterval kPingTimeout = 25.0;
    static constexpr pf::TimeInterval kNewsTimeout = 60.0;
    static constexpr pf::TimeInterval kAlbumArtTimeout = 5.0;
    static constexpr pf::TimeInterval kIconTimeout = 10.0;
    // The whole album-art or icon lookup, however slowly a server sends: its caller is
    // answered by then.
    static constexpr pf::TimeInterval kAlbumArtLookupLimit = 30.0;
    static constexpr pf::TimeInterval kIconLookupLimit = 30.0;
    // The service answers in a few lines of text or JSON: a longer answer fails the request
    // instead of filling memory. Pictures have their own caps.
    static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

    using DataCompletion = std::function<void(std::optional<pf::Data>)>;

    ServerLinks() = delete;

    static std::string getProductTag() { return "0"; }
    // The service's base URL from the settings, without a trailing "/".
    static std::string serviceURL();

    // The launch ping; its answer is not looked at.
    static void logUser();

    struct NewsItem {
        std::int64_t id = 0;
        std::string link;
    };
    // Asks for a news item. One with "Status" 1 is recorded as read (kLastReadNewsIDKey)
    // and handed over; anything else hands over nothing.
    static void checkNews(bool appUpdated, bool firstRun, pf::Executor executor,
                          std::function<void(std::optional<NewsItem>)> completion);

    // The one-time usage ping: sent only while kDidTrackKey is absent, which it writes on a
    // 200 answer with a body. `completion` (optional) gets whether the ping is now done.
    static void trackUser(pf::Executor executor, std::function<void(bool)> completion = {});

    // The icon the service has for a desktop application of the last server's OS (OSID).
    static void getRemoteIconImageData(const std::string& appName, const std::string& version,
                                       pf::Executor executor, DataCompletion completion);
    static void getRemoteAlbumImageData(const std::string& artist, const std::string& trackName,
                                        const std::string& albumName, pf::Executor executor,
                                        DataCompletion completion, ImageLimits limits = {});

    // Open the maker's pages in the browser; answer whether the URL could be opened.
    static bool launchAppLinkFrom(int from, int to);
    static bool launchReviewFrom(int from);

    // `path` on the service with the query of `params`, each value percent-encoded.
    using Param = std::pair<std::string_view, std::string>;
    static std::string urlFor(std::string_view path, std::initializer_list<Param> params);

    // Whether a URL taken from a reply may be fetched: http or https with a host.
    static bool isFetchableImageURL(std::string_view url);
};

} // namespace trevlin
