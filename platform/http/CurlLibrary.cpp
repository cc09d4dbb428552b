#include "platform/http/CurlLibrary.h"

#include <mutex>

#include "platform/net/TlsModule.h"
#include "platform/values/LibraryOpener.h"
#include "platform/values/Log.h"

namespace pf {

namespace {

using library::bind;

constexpr const char* kSoname = "libcurl.so.4";

CurlLibrary gLibrary{};
const CurlLibrary* gLoaded = nullptr;

const CurlLibrary* open() {
    // OpenSSL, which libcurl starts on the engine thread, frees a thread's state when the
    // thread ends, unless its own exit handler has run first: the TLS module starts it first,
    // without one.
    tls::module();
    void* handle = library::open(kSoname, "HTTP unavailable");
    if (!handle) return nullptr;
    CurlLibrary& l = gLibrary;
    const bool complete =
        bind(handle, "curl_global_init", l.global_init) && bind(handle, "curl_easy_strerror", l.easy_strerror) &&
        bind(handle, "curl_easy_init", l.easy_init) && bind(handle, "curl_easy_setopt", l.easy_setopt) &&
        bind(handle, "curl_easy_getinfo", l.easy_getinfo) && bind(handle, "curl_easy_cleanup", l.easy_cleanup) &&
        bind(handle, "curl_slist_append", l.slist_append) && bind(handle, "curl_slist_free_all", l.slist_free_all) &&
        bind(handle, "curl_url", l.url) && bind(handle, "curl_url_set", l.url_set) &&
        bind(handle, "curl_url_get", l.url_get) && bind(handle, "curl_url_cleanup", l.url_cleanup) &&
        bind(handle, "curl_free", l.free) && bind(handle, "curl_multi_init", l.multi_init) &&
        bind(handle, "curl_multi_cleanup", l.multi_cleanup) &&
        bind(handle, "curl_multi_add_handle", l.multi_add_handle) &&
        bind(handle, "curl_multi_remove_handle", l.multi_remove_handle) &&
        bind(handle, "curl_multi_perform", l.multi_perform) && bind(handle, "curl_multi_info_read", l.multi_info_read) &&
        bind(handle, "curl_multi_poll", l.multi_poll) && bind(handle, "curl_multi_wakeup", l.multi_wakeup) &&
        bind(handle, "curl_multi_strerror", l.multi_strerror);
    if (!complete) {
        library::reportIncomplete(kSoname, "HTTP unavailable");
        return nullptr;
    }
    if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        logf(LogLevel::Error, "HTTP unavailable: libcurl failed to initialise");
        return nullptr;
    }
    // Kept for the process's life: curl's own threads and atexit handlers may still run.
    return &l;
}

} // namespace

const CurlLibrary* CurlLibrary::load() {
    static std::once_flag once;
    std::call_once(once, [] { gLoaded = open(); });
    return gLoaded;
}

const CurlLibrary& CurlLibrary::loaded() { return *gLoaded; }

} // namespace pf
