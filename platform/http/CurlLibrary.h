#pragma once
// libcurl's functions, taken from the library when the first request needs them instead of
// at the program's start: with what it pulls in, libcurl is some thirty shared libraries,
// which the dynamic linker would otherwise map and relocate before main() on every start.
// The types and constants still come from curl's header.

#include <curl/curl.h>

namespace pf {

struct CurlLibrary final {
    CURLcode (*global_init)(long flags);
    const char* (*easy_strerror)(CURLcode code);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* easy);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
    CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** content, unsigned int flags);
    void (*url_cleanup)(CURLU* url);
    void (*free)(void* pointer);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready);
    CURLMcode (*multi_wakeup)(CURLM* multi);
    const char* (*multi_strerror)(CURLMcode code);

    // The library, loaded and initialised once for the process (any thread); null when it
    // cannot be loaded or initialised, which the first caller logs.
    static const CurlLibrary* load();
    // After load() answered the library: it, without a check.
    static const CurlLibrary& loaded();
};

} // namespace pf
