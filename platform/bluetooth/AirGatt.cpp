/*
 * Translates GATT databases, service references, manager states and UUID lists between objects and
 * the text items of air frames. A database travels as a flat list in which position gives the
 * nesting: a C line belongs to the S line before it, a D line to the C line before it. The
 * database decoder takes whatever a peer sends and leaves out what it cannot read rather than
 * fail. Nothing is kept between calls; the one thing changed in place is the manager's
 * unauthorized flag, passed in by reference.
 */
#include "platform/bluetooth/AirGatt.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <sstream>

#include "platform/values/Text.h"

namespace pf::air {

namespace {

std::string hex(const Data& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stops at the first pair that is not hexadecimal.
Data unhex(const std::string& text) {
    Data out;
    // An odd last digit is ignored: "0a1" gives the single byte 0a.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

} // namespace

Items encodeDatabase(const std::vector<std::shared_ptr<GattService>>& services) {
    Items items;
    for (const auto& service : services) {
        // A UUID is text of the peer's choosing, so it is copied whole, never through "%s".
        items.push_back("S " + service->uuid().string() + " " + std::to_string(service->handle()));
        // Characteristics are numbered on from the service's handle: service 10 gives 11, 12 and
        // so on. decodeDatabase does not read this number.
        std::uint32_t handle = service->handle();
        for (const auto& c : service->characteristics()) {
            items.push_back("C " + c->uuid().string() + formatC(" %x %x %u", c->properties(), c->permissions(), ++handle));
            for (const auto& d : c->descriptors()) items.push_back("D " + d.uuid.string() + " " + hex(d.value));
        }
    }
    return items;
}

std::vector<std::shared_ptr<GattService>> decodeDatabase(const Items& items) {
    std::vector<std::shared_ptr<GattService>> services;
    std::vector<std::shared_ptr<GattCharacteristic>> characteristics;
    // Gathered apart and handed over once: the peer decides how many there are.
    std::vector<GattDescriptor> descriptors;
    // Whether the last service and characteristic could be read: what an unreadable one holds
    // is skipped with it, never handed to the one before.
    bool inService = false, inCharacteristic = false;
    // Must run before the next characteristic is added, while back() is still the one the
    // descriptors were gathered for.
    const auto finishCharacteristic = [&] {
        if (inCharacteristic && !descriptors.empty()) characteristics.back()->setDescriptors(std::move(descriptors));
        descriptors.clear();
        inCharacteristic = false;
    };
    // The moved-from list is cleared so that the next service starts empty. The last service has
    // no S line after it, so this is called once more after the loop.
    const auto finishService = [&] {
        finishCharacteristic();
        if (inService) services.back()->setCharacteristics(std::move(characteristics));
        characteristics.clear();
        inService = false;
    };
    for (const auto& item : items) {
        std::istringstream in(item);
        std::string tag, uuid;
        in >> tag >> uuid;
        if (tag == "S") {
            finishService();
            if (uuid.empty()) continue;
            inService = true;
            services.push_back(std::make_shared<GattService>(BluetoothUuid(uuid), true));
            std::uint32_t handle = 0;
            if (in >> handle) services.back()->setHandle(handle);
        } else if (tag == "C") {
            finishCharacteristic();
            if (!inService || uuid.empty()) continue;
            inCharacteristic = true;
            // Written with %x, so read as hexadecimal: "1a" is 26. A missing number leaves 0.
            std::uint32_t properties = 0, permissions = 0;
            in >> std::hex >> properties >> permissions;
            characteristics.push_back(
                std::make_shared<GattCharacteristic>(BluetoothUuid(uuid), properties, std::nullopt, permissions));
        } else if (tag == "D" && inCharacteristic && !uuid.empty()) {
            std::string value;
            in >> value;
            descriptors.push_back({BluetoothUuid(uuid), unhex(value)});
        }
    }
    finishService();
    return services;
}

std::string serviceItem(const GattService& service) {
    if (service.handle() == 0) return service.uuid().string();
    return service.uuid().string() + "#" + std::to_string(service.handle());
}

// "180D#12" names the service with handle 12, plain "180D" any service of that UUID. A written 0
// is refused, since 0 would otherwise mean any.
ServiceRef parseServiceItem(const std::string& item) {
    const auto hash = item.find('#');
    if (hash == std::string::npos) return {BluetoothUuid(item), 0};
    std::uint32_t handle = 0;
    const char* digits = item.data() + hash + 1;
    const auto [end, ec] = std::from_chars(digits, item.data() + item.size(), handle);
    // A handle that does not parse names no service rather than any.
    if (ec != std::errc() || end != item.data() + item.size() || handle == 0) handle = UINT32_MAX;
    return {BluetoothUuid(std::string_view(item).substr(0, hash)), handle};
}

std::string encodeConnectOptions(const ConnectOptions& options) {
    return options.notifyOnDisconnection ? "notify-on-disconnection" : "";
}

// Resetting shows through a withdrawn authorisation; every other device state is hidden by it.
ManagerState effectiveState(bool unauthorized, ManagerState deviceState) {
    return unauthorized && deviceState != ManagerState::Resetting ? ManagerState::Unauthorized : deviceState;
}

std::vector<ManagerState> statesOnHubState(const Frame& frame, bool& unauthorized, ManagerState deviceState) {
    if (frame.payload.size() != 1) return {};
    const auto& word = frame.payload[0];
    // The flag is left as it was, so a manager unauthorized before the reset reports Resetting and
    // then Unauthorized again, unless the device itself is resetting.
    if (word == "resetting") return {ManagerState::Resetting, effectiveState(unauthorized, deviceState)};
    if (word == "unauthorized" || word == "authorized") {
        unauthorized = word == "unauthorized";
        return {effectiveState(unauthorized, deviceState)};
    }
    return {};
}

std::string joinUuids(const std::vector<BluetoothUuid>& uuids) {
    std::string out;
    for (const auto& u : uuids) {
        if (!out.empty()) out += ",";
        out += u.string();
    }
    return out;
}

std::vector<BluetoothUuid> splitUuids(const std::string& text) {
    std::vector<BluetoothUuid> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        // Empty pieces are dropped: "a,,b" gives a and b, and empty text gives no UUIDs, the
        // reverse of joinUuids.
        if (comma > at) out.emplace_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

}  // namespace pf::air
