// protobuf-c's message functions, which the generated codecs call, taken from the library at
// the first message packed or unpacked (a start has none: crash records are read and written
// later): each forwards to the library's own. Without the library, nothing is packed (size 0)
// and nothing unpacked (null), and the first caller logs why.

#include <protobuf-c/protobuf-c.h>

#include "platform/values/LibraryOpener.h"

namespace {

using pf::library::bind;

constexpr const char* kSoname = TREVLIN_PROTOBUF_C_SONAME;
constexpr const char* kSubject = "crash records unavailable";

struct ProtobufCLibrary {
    size_t (*get_packed_size)(const ProtobufCMessage* message);
    size_t (*pack)(const ProtobufCMessage* message, uint8_t* out);
    size_t (*pack_to_buffer)(const ProtobufCMessage* message, ProtobufCBuffer* buffer);
    ProtobufCMessage* (*unpack)(const ProtobufCMessageDescriptor* descriptor, ProtobufCAllocator* allocator,
                                size_t length, const uint8_t* data);
    void (*free_unpacked)(ProtobufCMessage* message, ProtobufCAllocator* allocator);
};

const ProtobufCLibrary* open() {
    static ProtobufCLibrary l{};
    void* handle = pf::library::open(kSoname, kSubject);
    if (!handle) return nullptr;
    const bool complete = bind(handle, "protobuf_c_message_get_packed_size", l.get_packed_size) &&
                          bind(handle, "protobuf_c_message_pack", l.pack) &&
                          bind(handle, "protobuf_c_message_pack_to_buffer", l.pack_to_buffer) &&
                          bind(handle, "protobuf_c_message_unpack", l.unpack) &&
                          bind(handle, "protobuf_c_message_free_unpacked", l.free_unpacked);
    if (!complete) {
        pf::library::reportIncomplete(kSoname, kSubject);
        return nullptr;
    }
    return &l;
}

const ProtobufCLibrary* library() {
    static const ProtobufCLibrary* const loaded = open();
    return loaded;
}

} // namespace

size_t protobuf_c_message_get_packed_size(const ProtobufCMessage* message) {
    const auto* l = library();
    return l ? l->get_packed_size(message) : 0;
}

size_t protobuf_c_message_pack(const ProtobufCMessage* message, uint8_t* out) {
    const auto* l = library();
    return l ? l->pack(message, out) : 0;
}

size_t protobuf_c_message_pack_to_buffer(const ProtobufCMessage* message, ProtobufCBuffer* buffer) {
    const auto* l = library();
    return l ? l->pack_to_buffer(message, buffer) : 0;
}

ProtobufCMessage* protobuf_c_message_unpack(const ProtobufCMessageDescriptor* descriptor,
                                            ProtobufCAllocator* allocator, size_t length, const uint8_t* data) {
    const auto* l = library();
    return l ? l->unpack(descriptor, allocator, length, data) : nullptr;
}

// Only a message the library unpacked comes here.
void protobuf_c_message_free_unpacked(ProtobufCMessage* message, ProtobufCAllocator* allocator) {
    library()->free_unpacked(message, allocator);
}
