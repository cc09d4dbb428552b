/*
 * Opens the avahi client library at run time and fills a table of its function pointers, which
 * callers use in place of linked functions. load() does the work on its first call and keeps the
 * outcome, success or failure, for the rest of the process. loaded() only hands back that outcome,
 * so it needs an earlier load() that returned non-null.
 */
#include "platform/dnssd/AvahiLibrary.h"

#include <mutex>

#include "platform/values/LibraryOpener.h"

namespace pf {

namespace {

using library::bind;

// The client library names the common one it needs, so its handle finds both.
constexpr const char* kSoname = "libavahi-client.so.3";

AvahiLibrary gLibrary{};
// Stays null unless every function was found, so a half-filled gLibrary is never handed out.
const AvahiLibrary* gLoaded = nullptr;

const AvahiLibrary* open() {
    void* handle = library::open(kSoname, "DNS-SD unavailable");
    if (!handle) return nullptr;
    AvahiLibrary& l = gLibrary;
    // The chain stops at the first name that is not found, leaving the later pointers null; one
    // missing function rejects the whole table.
    const bool complete =
        bind(handle, "avahi_client_new", l.client_new) && bind(handle, "avahi_client_free", l.client_free) &&
        bind(handle, "avahi_client_errno", l.client_errno) &&
        bind(handle, "avahi_client_get_host_name", l.client_get_host_name) &&
        bind(handle, "avahi_strerror", l.strerror) &&
        bind(handle, "avahi_service_browser_new", l.service_browser_new) &&
        bind(handle, "avahi_service_browser_free", l.service_browser_free) &&
        bind(handle, "avahi_service_resolver_new", l.service_resolver_new) &&
        bind(handle, "avahi_service_resolver_free", l.service_resolver_free) &&
        bind(handle, "avahi_record_browser_new", l.record_browser_new) &&
        bind(handle, "avahi_record_browser_free", l.record_browser_free) &&
        bind(handle, "avahi_entry_group_new", l.entry_group_new) &&
        bind(handle, "avahi_entry_group_free", l.entry_group_free) &&
        bind(handle, "avahi_entry_group_commit", l.entry_group_commit) &&
        bind(handle, "avahi_entry_group_add_service_strlst", l.entry_group_add_service_strlst) &&
        bind(handle, "avahi_string_list_parse", l.string_list_parse) &&
        bind(handle, "avahi_string_list_free", l.string_list_free) &&
        bind(handle, "avahi_string_list_get_next", l.string_list_get_next) &&
        bind(handle, "avahi_string_list_get_size", l.string_list_get_size) &&
        bind(handle, "avahi_string_list_serialize", l.string_list_serialize);
    if (!complete) {
        library::reportIncomplete(kSoname, "DNS-SD unavailable");
        return nullptr;
    }
    // Kept for the process's life: D-Bus keeps threads and handlers of its own.
    return &l;
}

} // namespace

const AvahiLibrary* AvahiLibrary::load() {
    static std::once_flag once;
    // Callers racing on the first load wait here until gLoaded is set. A null result is kept too,
    // so a failed load is not tried again.
    std::call_once(once, [] { gLoaded = open(); });
    return gLoaded;
}

const AvahiLibrary& AvahiLibrary::loaded() { return *gLoaded; }

} // namespace pf
