// NWKestrelPenConnectionManager: what a connected pen is told about power, connection
// parameters, notifications, its measurement profile and the configuration app's settings,
// the steps that make a new pen ready, and the LED. Pens from firmware 1.2.0 on take commands;
// older ones single-byte writes of their own characteristics.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "NWKestrelManager/NWKestrelPenConnectionManager.h"
#include "NWKestrelManager/connection_parameters_cfg.h"
#include "platform/values/Log.h"

namespace kestrel {
namespace {

constexpr const char* kCommandFirmware = "1.2.0";
constexpr const char* kDeviceService = NWPeripheral::kDeviceServiceUUIDString;
constexpr const char* kPenService = NWPeripheral::kPenServiceUUIDString;
constexpr const char* kErrorDomain = "com.nordwelldesign.nwkestrelmanager";
// This is 239 hours (239 * 3600), the most the mode byte can hold, since 16 + 239 is 255. Anything
// longer would wrap round the byte and be read as another mode.
constexpr double kMaxOldInactivity = 860400;
// The first is how long a 1.1.x pen stays idle before its wake-up, the second the wait before the
// active connection parameters go out on systems before 6.
constexpr double kDelayedWakeUp = 3.5, kDelayedActiveParameters = 2.0;
// 12.75 seconds is 255 units of 50 ms, so every shorter time still fits the byte.
constexpr double kLongestOldLedTime = 12.75;

// Four hex digits complete one of the pens' own 128-bit UUIDs: "AC5A" gives one that begins
// 0000AC5A-5FD4. Any other number of digits would make a malformed UUID.
std::string kit(const char* digits) { return std::string("0000") + digits + "-5FD4-11E1-9651-0002A5D5C51B"; }

// Mode byte of old firmware: a disconnect option, 4 idle, 5 awake, 16 + hours of inactivity.
constexpr std::uint8_t kModeIdle = 4, kModeAwake = 5, kModeHoursBase = 16;

// Units of 50 ms, 255 at most; a negative time is none, as the newer firmware's commands
// send it (converting a far negative double to an integer is undefined).
std::uint8_t oldLedTime(double seconds) {
    // The test is negated so that a value that is not a number also ends here with 255, instead of
    // reaching the integer conversion below.
    if (!(seconds < kLongestOldLedTime)) return 255;
    // Part units are cut off: 0.5 s gives 10, 0.12 s gives 2, and a time under 50 ms gives 0.
    return seconds > 0 ? static_cast<std::uint8_t>(static_cast<int>(seconds * 20)) : 0;
}

// A component that is not a number is dark; one outside 0..1 is the nearest end (converting a
// far one to an integer is undefined).
std::uint8_t colorByte(double component) {
    // The fraction is cut, so 0.5 gives 127. The check for a non-number has to come before the
    // clamp, because std::clamp hands such a value back unchanged.
    return std::isnan(component) ? 0 : static_cast<std::uint8_t>(static_cast<int>(std::clamp(component, 0.0, 1.0) * 255));
}

// A missing key and a value that is not text both give nullopt, while an empty text comes back as
// an empty string. applyConfiguration relies on that difference for the product name.
std::optional<std::string> textOf(const pf::Dictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    const auto* text = found->second.asString();  // a key without a value holds no text
    if (!text) return std::nullopt;
    return *text;
}

}  // namespace

// Returns a copy holding shared pointers, so a loop over it is not disturbed when a call made
// inside the loop changes activePeripherals_.
std::vector<NWKestrelPenConnectionManager::Peripheral> NWKestrelPenConnectionManager::readyPeripherals() const {
    std::vector<Peripheral> out;
    for (const auto& [key, record] : activePeripherals_)
        if (key && record->isConnected() && record->discoveryComplete()) out.push_back(record);
    return out;
}

// Pens are matched by the identity of their record. The result is a separate list and may be
// empty, in which case the callers' loops simply do nothing.
std::vector<NWKestrelPenConnectionManager::Pen> NWKestrelPenConnectionManager::pensOf(const Peripheral& peripheral) const {
    std::vector<Pen> out;
    for (const auto& pen : activePens())
        if (pen->peripheral() == peripheral) out.push_back(pen);
    return out;
}

// --- connection parameters ---

// The same rows the pens' configurations carry.
NWConnectionParameters NWKestrelPenConnectionManager::connectionParametersForPowerState(int powerState) const {
    // `rows` refers into this local copy of the table, so the chosen row has to leave the method
    // by value. Systems from 6 on use the "6.0" rows, earlier ones the "5.0" rows.
    const auto all = connection_parameters_cfg::parameters();
    const auto& rows = all.at(environment_.systemMajorVersion >= 6 ? "6.0" : "5.0");
    return rows.at(connection_parameters_cfg::powerStateName(powerState));
}

void NWKestrelPenConnectionManager::updateConnectionParametersForAllPeripheralsWithPowerState(int powerState) {
    for (const auto& peripheral : readyPeripherals()) updateConnectionParametersForPeripheral(peripheral, powerState);
}

void NWKestrelPenConnectionManager::updateToActiveConnectionParametersForPeripheral(const Peripheral& peripheral) {
    updateConnectionParametersForPeripheral(peripheral, NWKestrelPowerStateActive);
}

// Newer firmware is handed the power state alone. For older firmware the row is looked up here and
// written one byte at a time, which needs the discovered characteristics, hence the first check.
void NWKestrelPenConnectionManager::updateConnectionParametersForPeripheral(const Peripheral& peripheral,
                                                                           int powerState) {
    if (!peripheral->discoveryComplete()) return;
    if (peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware)) {
        peripheral->sendConnectionParametersForPowerState(powerState);
        return;
    }
    const auto p = connectionParametersForPowerState(powerState);
    // The intervals take two characteristics each, low byte first: 0x0123 goes out as 0x23 to AC51
    // and 0x01 to AC52. Latency and timeout have a single byte, so values for older pens must stay
    // within 255.
    const std::pair<const char*, std::uint8_t> writes[] = {
        {"AC51", p.minConnectionInterval & 0xFF}, {"AC52", p.minConnectionInterval >> 8},
        {"AC53", p.maxConnectionInterval & 0xFF}, {"AC54", p.maxConnectionInterval >> 8},
        {"AC55", p.slaveLatency & 0xFF},          {"AC56", p.connectionTimeout & 0xFF},
        {"AC57", 0}};
    for (const auto& [characteristic, value] : writes)
        peripheral->setValueForCharacteristic(value, kit(characteristic), kDeviceService);
}

// --- disconnecting, idle, inactivity, build number ---

void NWKestrelPenConnectionManager::disconnectFromPeripheral(const Peripheral& peripheral, int option) {
    // On older firmware the option shares AC5A with the idle, awake and inactivity modes, so it
    // must stay below 4 or the pen would take it for one of those.
    if (!peripheral->discoveryComplete() || !peripheral->isConnected()) return;
    const auto byte = static_cast<std::uint8_t>(option);
    if (peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware)) peripheral->disconnectWithOption(byte);
    else peripheral->setValueForCharacteristic(byte, kit("AC5A"), kDeviceService);
}

void NWKestrelPenConnectionManager::disconnectFromAllPeripheralsWithSilentAdvertise() {
    for (const auto& peripheral : readyPeripherals()) disconnectFromPeripheral(peripheral, 2);
}

// The comparison is strict, so a pen on exactly 0.5.0 is left alone, as are older ones.
void NWKestrelPenConnectionManager::setIdleStateForAllPeripherals(bool idle) {
    for (const auto& peripheral : readyPeripherals())
        if (peripheral->versionIsGreaterThan("0.5.0")) setIdleState(idle, peripheral);
}

// `atOnce` reaches only pens that take commands; for older ones there is nothing but the mode
// byte, and the connection is checked here before it is written.
void NWKestrelPenConnectionManager::setIdleState(bool idle, const Peripheral& peripheral, bool atOnce) {
    if (peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware)) peripheral->setIdleState(idle, atOnce);
    else if (peripheral->isConnected())
        peripheral->setValueForCharacteristic(idle ? kModeIdle : kModeAwake, kit("AC5A"), kDeviceService);
}

// Here too the comparison is strict: a pen on 0.3.0 itself gets no timer.
void NWKestrelPenConnectionManager::setInactivityDisconnectTimerForAllPeripherals(double seconds) {
    for (const auto& peripheral : readyPeripherals())
        if (peripheral->versionIsGreaterThan("0.3.0")) setInactivityDisconnectTimer(seconds, peripheral);
}

void NWKestrelPenConnectionManager::setInactivityDisconnectTimer(double seconds, const Peripheral& peripheral) {
    if (peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware)) {
        peripheral->setInactivityDisconnect(seconds);
        return;
    }
    // A time that is not positive (or not a number) is no timer, as the newer firmware's
    // command sends it; the hour count of such a time would be undefined or a disconnect option.
    const double t = seconds > 0 ? std::min(seconds, kMaxOldInactivity) : 0;
    // Less than an hour is raised to one, because rounding down would give 16, which means no
    // timer. So 600 s gives 17, 5400 s also 17, 7200 s gives 18, and 1000000 s is first cut to
    // 860400 and gives 255.
    const auto byte = t > 0 && t < 3600 ? std::uint8_t{kModeHoursBase + 1}
                                        : static_cast<std::uint8_t>(static_cast<int>(t / 3600) + kModeHoursBase);
    peripheral->setValueForCharacteristic(byte, kit("AC5A"), kDeviceService);
}

void NWKestrelPenConnectionManager::setSDKBuildNumberForAllPeripherals() {
    for (const auto& peripheral : readyPeripherals()) setSDKBuildNumberForPeripheral(peripheral);
}

void NWKestrelPenConnectionManager::setSDKBuildNumberForPeripheral(const Peripheral& peripheral) {
    peripheral->setSDKBuildNumber(kBuildNumber);
}

// --- notifications ---

void NWKestrelPenConnectionManager::setNotificationStateForAllPeripherals(bool enable) {
    for (const auto& peripheral : readyPeripherals()) setNotificationsState(enable, peripheral);
}

// Switches one set of characteristics on or off through the parent peripheral, which is the object
// that takes notification requests. Without a parent or a connection nothing happens.
void NWKestrelPenConnectionManager::setNotificationsState(bool enable, const Peripheral& peripheral) {
    const auto parent = peripheral->parentPeripheral();
    if (!parent || !peripheral->isConnected()) return;
    std::vector<std::pair<std::string, std::string>> wanted;
    // 180F and 2A19 are the standard Bluetooth battery service and battery level; the others
    // belong to the pen's own services.
    if (peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware))
        wanted = {{kPenService, kit("AC8C")}, {kDeviceService, kit("AC60")}, {"180F", "2A19"}};
    else
        wanted = {{kPenService, kit("AC7E")}, {kPenService, kit("AC80")}, {kPenService, kit("AC7D")},
                  {kDeviceService, kit("AC59")}};
    // A characteristic the pen does not have is passed over, and the remaining ones still get
    // their setting.
    for (const auto& [service, characteristic] : wanted)
        if (const auto c = peripheral->characteristicFor(pf::BluetoothUuid(service), pf::BluetoothUuid(characteristic)))
            parent->setNotifyValue(enable, c);
}

// --- measurement profile ---

void NWKestrelPenConnectionManager::updateMeasurementProfileForPeripheral(const Peripheral& peripheral) {
    updateMeasurementProfile(peripheral->measurementProfile(), peripheral);
}

// The reset parameter clears what the pen had before the new profile arrives.
void NWKestrelPenConnectionManager::updateMeasurementProfile(const NWPenMeasurementProfile& profile,
                                                             const Peripheral& peripheral) {
    peripheral->performRPCOperation(NWPenMeasurementParameter::parameterWithName("", 0, 0));
    sendBatchMeasurementProfile(profile, peripheral);
}

// Sends the parameters without resetting the pen first, so applyConfiguration can use it to change
// one parameter and leave the rest as they were.
void NWKestrelPenConnectionManager::sendBatchMeasurementProfile(const NWPenMeasurementProfile& profile,
                                                                const Peripheral& peripheral) {
    // These pens take the whole profile packed into a single operation, whatever its length.
    if (peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware)) {
        peripheral->performRPCOperation(
            NWRPCOperation("batchMP", 99, NWPenMeasurementParameter::batchData(profile), kPenService, 0, false));
        return;
    }
    // Older pens get one message per parameter: a write if the parameter names a characteristic,
    // otherwise an operation.
    for (const auto& parameter : profile) {
        if (!parameter.UUIDString().empty()) {
            peripheral->setValueForCharacteristic(parameter.value(), parameter.UUIDString(), kPenService);
            continue;
        }
        // The shift is made on a copy, since the profile belongs to the caller and may be sent
        // again. A parameter with command 3 goes out as 103.
        auto shifted = parameter;
        shifted.setCommand(parameter.command() + 100);
        peripheral->performRPCOperation(shifted);
    }
}

// --- locator beacon ---

void NWKestrelPenConnectionManager::readLocatorBeaconStateForPeripheral(const Peripheral& peripheral) {
    // Older pens are only asked to read the characteristic; the answer does not come back to this
    // method.
    if (!peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware)) {
        peripheral->readValueFor(pf::BluetoothUuid(kDeviceService), pf::BluetoothUuid(kit("AC5D")));
        return;
    }
    // The handler holds weak references, so a read that is never answered keeps neither the
    // manager nor the record alive.
    peripheral->readLocatorBeaconStateWithHandler(
        [weak = weak_from_this(), record = std::weak_ptr(peripheral)](std::optional<std::uint16_t> rate) {
            const auto self = weak.lock();
            const auto p = record.lock();
            // Unanswered, the setting the pen was last given stands.
            if (!self || !p || !rate) return;
            // The answer is a rate, and any rate other than 0 counts as the beacon being on.
            p->setLocatorBeaconEnabled(*rate != 0);
            self->didUpdatePeripheral(p);
        });
}

// --- the configuration app's settings ---

void NWKestrelPenConnectionManager::clearKestrelConectAppConfigurationForAllPeripherals() {
    // Goes over all active records, not just the ready ones, so a pen that is still connecting
    // loses its saved configuration too.
    for (const auto& [key, peripheral] : activePeripherals_) peripheral->clearSavedKestrelConnectAppConfiguration();
}

void NWKestrelPenConnectionManager::readConfigurationDataOnAllPeripherals() {
    for (const auto& peripheral : readyPeripherals()) readConfigurationDataOnPeripheral(peripheral);
}

// The record answers on its completion queue; its state is the engine queue's, so the answer
// is applied there.
void NWKestrelPenConnectionManager::readConfigurationDataOnPeripheral(const Peripheral& peripheral) {
    peripheral->readKestrelConnectAppConfigurationWithCompletionHandler(
        [weak = weak_from_this(), record = std::weak_ptr(peripheral)](std::optional<pf::Dictionary> configuration,
                                                                      std::optional<pf::Error> error) {
            // The manager is locked first because its queue is needed for the hop. The record is
            // locked only once the block runs, as it may disappear while the answer waits in the
            // queue.
            const auto self = weak.lock();
            if (!self) return;
            self->queue_->async([self, record, configuration = std::move(configuration), error = std::move(error)] {
                const auto p = record.lock();
                if (!p) return;
                if (error) {
                    // Only code 1 of this domain clears the product name. After any other error
                    // the name already known stays.
                    if (error->domain() == kErrorDomain && error->code() == 1) p->setProductName(std::nullopt);
                    return;
                }
                if (!configuration) return;
                self->applyConfiguration(*configuration, p);
            });
        });
}

// Each key is applied on its own, so a missing one does not stop the others. For the name, a
// missing key clears it, an empty text leaves it alone and any other text replaces it.
void NWKestrelPenConnectionManager::applyConfiguration(const pf::Dictionary& configuration, const Peripheral& peripheral) {
    const auto name = textOf(configuration, "n");
    if (!name) {
        peripheral->setProductName(std::nullopt);
    } else if (!name->empty()) {
        peripheral->setProductName(*name);
        didUpdatePeripheral(peripheral);
    }
    // The tip identifier goes to the first pen of the peripheral only, and the key is ignored
    // while there is none.
    if (const auto tip = textOf(configuration, "t"); tip && !tip->empty() && !peripheral->pens().empty()) {
        peripheral->pens().front()->setTipIdentifier(*tip);
        didUpdatePeripheral(peripheral);
    }
    // Each value found is sent as a profile of one parameter; a key that is absent sends nothing.
    for (const auto& [key, parameterName] : {std::pair{"o", "userADCOffset"}, std::pair{"s", "userADCScale"},
                                             std::pair{"h", "userTipThreshold"}}) {
        const auto text = textOf(configuration, key);
        if (!text) continue;
        // Text that does not begin with a number counts as 0, and only the low eight bits are
        // kept: "12" gives 12, "-5" gives 251.
        const auto value = static_cast<std::uint8_t>(std::atoi(text->c_str()));
        if (const auto parameter = peripheral->measurementParameterNamed(parameterName, value))
            sendBatchMeasurementProfile({*parameter}, peripheral);
    }
}

// --- making a pen ready ---

void NWKestrelPenConnectionManager::takePeripheralOutOfIdleAndDeclareItConnected(const Peripheral& peripheral) {
    // The delegate hears of the pens last, when the LED, the wake-up and the build number have
    // already been sent.
    indicatePeripheralIsReady(peripheral);
    setIdleState(false, peripheral);
    setSDKBuildNumberForPeripheral(peripheral);
    didConnectPensForPeripheral(peripheral);
}

// Pens below 1.1.0 and from 1.2.0 on are declared connected at once. Those between are put to
// idle, and the rest of that work waits for a delayed call, while the steps further down go ahead
// in both cases.
void NWKestrelPenConnectionManager::performVersionAdjustmentsForPeripheral(const Peripheral& peripheral) {
    const bool oneOne = peripheral->versionIsGreaterThanOrEqualTo("1.1.0");
    if (!oneOne || peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware)) {
        takePeripheralOutOfIdleAndDeclareItConnected(peripheral);
    } else {
        // 1.1.x pens need a moment asleep before they take the wake-up.
        setIdleState(true, peripheral);
        delayedCalls_->schedule(peripheral.get(), kDelayedWakeUp,
                                [weak = weak_from_this(), record = std::weak_ptr(peripheral)] {
                                    const auto self = weak.lock();
                                    const auto p = record.lock();
                                    if (self && p) self->takePeripheralOutOfIdleAndDeclareItConnected(p);
                                });
    }
    readLocatorBeaconStateForPeripheral(peripheral);
    // A shared pen below 1.1.0 is not sent a profile and keeps the one it has.
    if (oneOne || !peripheral->isShared()) updateMeasurementProfileForPeripheral(peripheral);
    // For a 1.1.x pen this delay (2.0) runs out before the wake-up's (3.5), so the parameters
    // arrive while the pen is still idle.
    if (environment_.systemMajorVersion < 6 && oneOne)
        delayedCalls_->schedule(peripheral.get(), kDelayedActiveParameters,
                                [weak = weak_from_this(), record = std::weak_ptr(peripheral)] {
                                    const auto self = weak.lock();
                                    const auto p = record.lock();
                                    if (self && p) self->updateToActiveConnectionParametersForPeripheral(p);
                                });
    readConfigurationDataOnPeripheral(peripheral);
    if (initiatePairing_) initiatePairingForPeripheral(peripheral);
}

void NWKestrelPenConnectionManager::initiatePairingForPeripheral(const Peripheral& peripheral) {
    // Needs both system 7 and a pen that takes commands; otherwise the request is dropped without
    // a word.
    if (environment_.systemMajorVersion >= 7 && peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware))
        peripheral->attemptLinkAuthentication();
}

pf::Data NWKestrelPenConnectionManager::dataByTrimmingNullTerminator(pf::Data data) {
    // At most one zero byte goes: 65 0 0 becomes 65 0. Empty data comes back empty, and the check
    // for it must come first because back() needs an element.
    if (!data.empty() && data.back() == 0) data.pop_back();
    return data;
}

// --- LED and readiness ---

void NWKestrelPenConnectionManager::fadeToLEDColor(const std::vector<double>& color, const Pen& pen, double fadeTime,
                                                   double duration) {
    // A null pen, or one whose peripheral is gone, makes the call do nothing.
    const auto peripheral = pen ? pen->peripheral() : nullptr;
    if (!peripheral) return;
    if (peripheral->versionIsGreaterThanOrEqualTo(kCommandFirmware)) {
        peripheral->fadeToLEDColor(color, fadeTime, duration);
        return;
    }
    double red = 0, green = 0, blue = 0;
    // Two components are a grey level and a last value that older pens are not sent; four are red,
    // green, blue and again an unused last value. Any other count leaves all three at 0, which is
    // dark.
    if (color.size() == 2) red = green = blue = color[0];
    if (color.size() == 4) red = color[0], green = color[1], blue = color[2];
    const std::pair<const char*, std::uint8_t> writes[] = {{"AC7A", colorByte(red)},
                                                           {"AC7B", colorByte(green)},
                                                           {"AC7C", colorByte(blue)},
                                                           {"AC72", oldLedTime(fadeTime)},
                                                           {"AC71", oldLedTime(duration)}};
    for (const auto& [characteristic, value] : writes)
        peripheral->setValueForCharacteristic(value, kit(characteristic), kPenService);
    // A pen held by the bridge's relay shows the same colour; the server lives on the main queue.
    pf::DispatchQueue::main()->async([weak = weak_from_this(), red, green, blue, fadeTime, duration] {
        // The manager may be gone or the server stopped by the time this block runs, so both are
        // checked here and not when it is queued.
        const auto self = weak.lock();
        if (!self || !self->netServer_ || !self->netServer_->isRunning()) return;
        // The relay gets the components and times as given, not the bytes made for the pen.
        self->netServer_->sendRed(static_cast<float>(red));
        self->netServer_->sendGreen(static_cast<float>(green));
        self->netServer_->sendBlue(static_cast<float>(blue));
        self->netServer_->sendFadeTime(static_cast<float>(fadeTime));
        self->netServer_->sendDuration(static_cast<float>(duration));
    });
}

void NWKestrelPenConnectionManager::setLEDColor(const std::vector<double>& color, const Pen& pen, double duration) {
    fadeToLEDColor(color, pen, 0, duration);
}

void NWKestrelPenConnectionManager::indicatePeripheralIsReady(const Peripheral& peripheral) {
    if (!peripheral->isConnected()) return;
    // The two components are grey level 0 and 1, so an older pen gets three dark colour bytes with
    // both times 0.
    for (const auto& pen : pensOf(peripheral)) setLEDColor({0, 1}, pen, 0);
}

void NWKestrelPenConnectionManager::didConnectPensForPeripheral(const Peripheral& peripheral) {
    // Runs once per pen, with the update sent before the connect message. A peripheral without
    // active pens causes neither.
    for (const auto& pen : pensOf(peripheral)) {
        didUpdatePeripheral(peripheral);
        send([pen](NWKestrelDelegate& d, const auto& m) { d.kestrelManagerDidConnectPen(m, pen); });
    }
}

} // namespace kestrel
