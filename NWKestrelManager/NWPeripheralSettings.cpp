// NWPeripheral: one command per pen setting, and the connection parameters per power state.
#include "NWKestrelManager/NWPeripheral.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "NWKestrelManager/NWDataHelper.h"
#include "NWKestrelManager/connection_parameters_cfg.h"
#include "platform/values/Log.h"
#include "platform/values/LogText.h"

namespace kestrel {

namespace {

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
};

// Grey and alpha, or red, green, blue and alpha; any other count is black.
Rgb rgbFromColor(const std::vector<double>& color) {
    // Outside 0..1 a component is the nearest end: converting a far one to an integer is undefined.
    const auto byte = [](double component) {
        // std::clamp passes NaN through, and converting NaN to an integer is undefined, hence the
        // test first. The product is truncated: 0.5 gives 127.
        return std::isnan(component)
                   ? std::uint8_t{0}
                   : static_cast<std::uint8_t>(static_cast<int>(std::clamp(component, 0.0, 1.0) * 255));
    };
    if (color.size() == 2) return {byte(color[0]), byte(color[0]), byte(color[0])};
    if (color.size() == 4) return {byte(color[0]), byte(color[1]), byte(color[2])};
    return {};
}

// The 32-bit field holds about 49.7 days: a longer time is sent as the longest it holds, a
// negative one as none (converting an out-of-range double is undefined and wraps on x86-64).
std::uint32_t milliseconds(double seconds) {
    const double ms = seconds * 1000;
    // Written as a negation so that NaN also gives 0. Fractions are cut off below: 2.5 s is 2500
    // ms, 0.0004 s is 0.
    if (!(ms > 0)) return 0;
    if (ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ms);
}

} // namespace

// Sends a command with no reply handler and a response size of 0, so callers do not learn whether
// the pen took the setting.
void NWPeripheral::sendSetting(const char* name, std::uint32_t command, pf::Data data, const char* service) {
    performRPCOperation(NWRPCOperation(name, command, std::move(data), service, 0, false));
}

// The payload is eleven bytes: red, green and blue, then the fade time and the duration as 32-bit
// milliseconds. Alpha is not sent.
void NWPeripheral::fadeToLEDColor(const std::vector<double>& color, double fadeTime, double duration) {
    const Rgb rgb = rgbFromColor(color);
    pf::Data data;
    NWDataHelper::push8(rgb.red, data);
    NWDataHelper::push8(rgb.green, data);
    NWDataHelper::push8(rgb.blue, data);
    NWDataHelper::push32(milliseconds(fadeTime), data);
    NWDataHelper::push32(milliseconds(duration), data);
    sendSetting("setLEDColor", 119, std::move(data));
}

void NWPeripheral::setLEDColor(const std::vector<double>& color, double duration) { fadeToLEDColor(color, 0, duration); }

// The bytes go blue first, the reverse of fadeToLEDColor: {1, 0.5, 0, 1} is sent as 00 7F FF.
void NWPeripheral::setDefaultLEDColor(const std::vector<double>& color) {
    const Rgb rgb = rgbFromColor(color);
    sendSetting("setDefaultLEDColor", 122, {rgb.blue, rgb.green, rgb.red});
}

// From 1.2.0 the beacon has its own command, with 3200 for on and 0 for off; on earlier firmware 8
// or 0 is written straight to a characteristic. The local flag follows the request, without
// waiting for the pen.
void NWPeripheral::setEnableLocatorBeacon(bool enable) {
    if (versionIsGreaterThanOrEqualTo("1.2.0")) {
        sendSetting("setBeaconRate", 118, NWDataHelper::dataWith16(enable ? 3200 : 0));
    } else {
        setValueForCharacteristic(enable ? 8 : 0, "0000AC5D-5FD4-11E1-9651-0002A5D5C51B", kDeviceServiceUUIDString);
    }
    setLocatorBeaconEnabled(enable);
}

// Uses command 118, as setEnableLocatorBeacon does, but with no operands and a two-byte reply. The
// handler gets nullopt when no reply came, which is distinct from a value of 0.
void NWPeripheral::readLocatorBeaconStateWithHandler(std::function<void(std::optional<std::uint16_t>)> handler) {
    performRPCOperation(NWRPCOperation("readLocatorBeacon", 118, {}, kDeviceServiceUUIDString, 2, false),
                        [handler = std::move(handler)](const std::optional<pf::Data>& reply) {
                            if (!handler) return;
                            if (!reply) {
                                handler(std::nullopt);
                                return;
                            }
                            // Low byte first, with a missing byte taken as zero: 80 0C is 0x0C80,
                            // or 3200.
                            const std::uint16_t low = reply->size() > 0 ? (*reply)[0] : 0;
                            const std::uint16_t high = reply->size() > 1 ? (*reply)[1] : 0;
                            handler(static_cast<std::uint16_t>(low | high << 8));
                        });
}

// Sends the command whatever the remembered state; setTipInterruptEnabledIfNecessary is the one
// that skips a repeat. The member holds what was last sent, not what the pen confirmed.
void NWPeripheral::sendTipInterruptEnable(bool enable) {
    sendSetting("setTipInterrupt", 114, {static_cast<std::uint8_t>(enable)});
    tipInterruptEnabled_ = enable;
}

void NWPeripheral::setTipInterruptEnabledIfNecessary(bool enable) {
    if (enable != tipInterruptEnabled_) sendTipInterruptEnable(enable);
}

void NWPeripheral::sendTipUpMessage() { sendSetting("tipUpHint", 70, {}, kPenServiceUUIDString); }

// With `atOnce` the command does not wait behind a request awaiting its reply, as in
// disconnectWithOption; the payload is the same either way.
void NWPeripheral::setIdleState(bool idle, bool atOnce) {
    if (!atOnce) {
        sendSetting("setIdleEnabled", 102, {static_cast<std::uint8_t>(idle)});
        return;
    }
    channel_->performAtOnce(
        NWRPCOperation("setIdleEnabled", 102, {static_cast<std::uint8_t>(idle)}, kDeviceServiceUUIDString, 0, false));
}

void NWPeripheral::disconnectWithOption(std::uint8_t option) {
    // The link is dropped right after: it cannot wait behind a request awaiting its reply.
    channel_->performAtOnce(NWRPCOperation("disconnectWithOption", 101, {option}, kDeviceServiceUUIDString, 0, false));
}

// The time goes out in milliseconds: 600 s is sent as 600000, and a negative or NaN time as 0.
void NWPeripheral::setInactivityDisconnect(double seconds) {
    sendSetting("setInactivityDisconnect", 104, NWDataHelper::dataWith32(milliseconds(seconds)));
}

void NWPeripheral::setSDKBuildNumber(std::uint16_t buildNumber) {
    sendSetting("sdkBuildNumber", 116, NWDataHelper::dataWith16(buildNumber));
}

// Asks the pen to require authentication, reads a characteristic so that the link pairs, then
// withdraws the requirement. The last two steps wait for the handler, which ignores the reply's
// content and so also runs them when none came.
void NWPeripheral::attemptLinkAuthentication() {
    performRPCOperation(NWRPCOperation("requireAuthentication", 106, NWDataHelper::dataWith16(260),
                                       kDeviceServiceUUIDString, 0, false),
                        [weak = weak_from_this()](const std::optional<pf::Data>&) {
                            const auto self = weak.lock();
                            if (!self) return;
                            // The pen now wants an authenticated link for AC60: reading it pairs.
                            self->readValueFor(pf::BluetoothUuid(kDeviceServiceUUIDString),
                                               pf::BluetoothUuid("0000AC60-5FD4-11E1-9651-0002A5D5C51B"));
                            // Sent once the read has been requested, without waiting here for its
                            // value.
                            self->stopRequiringLinkAuthentication();
                        });
}

void NWPeripheral::stopRequiringLinkAuthentication() {
    sendSetting("stopRequiringAuthentication", 106, NWDataHelper::dataWith16(4));
}

// Sends four 16-bit fields, eight bytes in all, with the row's values unconverted. If there is no
// table, or no row for the power state, it logs the warning and sends nothing.
void NWPeripheral::sendConnectionParametersForPowerState(int powerState) {
    const auto rows = connectionParameterConfiguration();
    const char* state = connection_parameters_cfg::powerStateName(powerState);
    const auto row = rows ? rows->find(state) : NWConnectionParameterRows::const_iterator{};
    // `rows` is tested first: without a table, `row` is an empty iterator that must not be
    // compared or dereferenced.
    if (!rows || row == rows->end()) {
        pf::logf(pf::LogLevel::Warning,
                 "NWKestrelManager: no connection parameters for hardware %s; connection parameter update not sent",
                 pf::printableForLog(hardwareVersion_).c_str());
        return;
    }
    pf::Data data;
    NWDataHelper::push16(row->second.minConnectionInterval, data);
    NWDataHelper::push16(row->second.maxConnectionInterval, data);
    NWDataHelper::push16(row->second.slaveLatency, data);
    NWDataHelper::push16(row->second.connectionTimeout, data);
    sendSetting("connectionParameterUpdate", 100, std::move(data));
}

} // namespace kestrel
