// libFuzzer entry for what a member takes from the air: any bytes as a frame's body. A body it
// reads encodes back to the same bytes; a received frame's payload read as a peer's GATT
// database is published again as the same database; a list of UUIDs is read again the same.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/bluetooth/AirFrame.h"
#include "platform/bluetooth/AirGatt.h"

namespace {

using namespace pf::air;

void checkDatabase(const Items& payload) {
    const Items published = encodeDatabase(decodeDatabase(payload));
    if (encodeDatabase(decodeDatabase(published)) != published) std::abort();
}

void checkUuids(const std::string& item) {
    const auto uuids = splitUuids(item);
    for (const auto& uuid : uuids) {
        if (uuid.string().empty()) std::abort();
    }
    if (splitUuids(joinUuids(uuids)) != uuids) std::abort();
}

void checkServiceItem(const std::string& item) {
    const ServiceRef ref = parseServiceItem(item);
    if (ref.handle == 0 || ref.handle == UINT32_MAX) return;
    pf::GattService service(ref.uuid, true);
    service.setHandle(ref.handle);
    const ServiceRef again = parseServiceItem(serviceItem(service));
    if (again.uuid != ref.uuid || again.handle != ref.handle) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxFrameBytes) return 0;
    const auto* body = reinterpret_cast<const char*>(data);
    const auto items = decodeBody(body, size);
    if (!items) return 0;
    std::string encoded;
    encodeFrame(*items, encoded);
    if (encoded.size() != 4 + size || encoded.compare(4, size, body, size) != 0) std::abort();

    const auto frame = frameFromItems(*items);
    if (!frame) return 0;
    checkDatabase(frame->payload);
    for (const auto& item : frame->payload) {
        checkUuids(item);
        checkServiceItem(item);
    }
    return 0;
}
