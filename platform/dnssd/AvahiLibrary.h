#pragma once
// The avahi client's functions, taken from the library when the first DNS-SD operation
// needs them instead of at the program's start: over D-Bus and systemd it pulls in ten
// shared libraries, which a start that browses for nothing would map and relocate before
// main(). The types and constants still come from avahi's headers.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/strlst.h>

namespace pf {

struct AvahiLibrary final {
    AvahiClient* (*client_new)(const AvahiPoll* poll, AvahiClientFlags flags, AvahiClientCallback callback,
                               void* userdata, int* error);
    void (*client_free)(AvahiClient* client);
    int (*client_errno)(AvahiClient* client);
    const char* (*client_get_host_name)(AvahiClient* client);
    const char* (*strerror)(int error);
    AvahiServiceBrowser* (*service_browser_new)(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                                const char* type, const char* domain, AvahiLookupFlags flags,
                                                AvahiServiceBrowserCallback callback, void* userdata);
    int (*service_browser_free)(AvahiServiceBrowser* browser);
    AvahiServiceResolver* (*service_resolver_new)(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                                  const char* name, const char* type, const char* domain,
                                                  AvahiProtocol aprotocol, AvahiLookupFlags flags,
                                                  AvahiServiceResolverCallback callback, void* userdata);
    int (*service_resolver_free)(AvahiServiceResolver* resolver);
    AvahiRecordBrowser* (*record_browser_new)(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                              const char* name, uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                              AvahiRecordBrowserCallback callback, void* userdata);
    int (*record_browser_free)(AvahiRecordBrowser* browser);
    AvahiEntryGroup* (*entry_group_new)(AvahiClient* client, AvahiEntryGroupCallback callback, void* userdata);
    int (*entry_group_free)(AvahiEntryGroup* group);
    int (*entry_group_commit)(AvahiEntryGroup* group);
    int (*entry_group_add_service_strlst)(AvahiEntryGroup* group, AvahiIfIndex interface, AvahiProtocol protocol,
                                          AvahiPublishFlags flags, const char* name, const char* type,
                                          const char* domain, const char* host, uint16_t port, AvahiStringList* txt);
    int (*string_list_parse)(const void* data, size_t size, AvahiStringList** list);
    void (*string_list_free)(AvahiStringList* list);
    AvahiStringList* (*string_list_get_next)(AvahiStringList* list);
    size_t (*string_list_get_size)(AvahiStringList* list);
    size_t (*string_list_serialize)(AvahiStringList* list, void* data, size_t size);

    // The library, loaded once for the process (any thread); null when it cannot be loaded,
    // which the first caller logs.
    static const AvahiLibrary* load();
    // After load() answered the library: it, without a check.
    static const AvahiLibrary& loaded();
};

} // namespace pf
