/*
 * Turns raw pressure readings into the pressure and tip diameter an application sees, and holds
 * the rest of a pen's state. A reading enters through setLastPressure, is averaged under
 * pressureMutex_ and stored; the response curve and the cap at 1 are applied only when
 * lastPressure reads it. The diameter is computed on demand from that pressure and the tip record,
 * so takeFactsFrom must have supplied a tip table before it can be anything but 0.
 */
#include "NWKestrelManager/NWKestrelPen.h"

#include <algorithm>
#include <cmath>

#include "NWKestrelManager/NWPeripheral.h"
#include "platform/dispatch/Clock.h"

namespace kestrel {
namespace {
constexpr float kPressureSeed = 0.2f;
constexpr double kFirstSampleScale = 0.65;
constexpr double kStationaryAfter = 0.02;
constexpr const char* kFullFeaturesVersion = "1.2.0";
constexpr const char* kUpdatableVersion = "1.1.0";
}  // namespace

std::shared_ptr<NWKestrelPen> NWKestrelPen::kestrelPenForService(std::shared_ptr<pf::GattService> service) {
    return std::make_shared<NWKestrelPen>(Key{}, std::move(service));
}

NWKestrelPen::NWKestrelPen(Key, std::shared_ptr<pf::GattService> service)
    : parentService_(std::move(service)), connectionTimestamp_(pf::Clock::uptime()) {
    pressureAverage_.averageValueWithValue(kPressureSeed, static_cast<int>(kDefaultSmoothingDepth));
}

float NWKestrelPen::pressureWithPressure(float p, int pressureResponse) {
    switch (pressureResponse) {
    // With p = 0.5 this gives 0.75, response 1 gives 0.25 and the default leaves 0.5. All three
    // map 0 to 0 and 1 to 1.
    case 2: return 2 * p - p * p;
    case 1: return p * p;
    default: return p;
    }
}

float NWKestrelPen::lastPressure() const {
    const float stored = lastPressure_;
    // The stored value has no upper bound, so the cap has to come before the curve: response 2
    // would turn 1.5 into 0.75.
    return stored > 1 ? 1.0f : pressureWithPressure(stored, pressureResponse_);
}

void NWKestrelPen::setLastPressure(float pressure) {
    // Readings also come from the network relay: a non-finite one would stay in the average
    // for its whole depth, and everything downstream takes the pressure as 0..1.
    if (!tipIsDown_ || !std::isfinite(pressure)) return;
    pressure = std::max(pressure, 0.0f);
    if (!usePressureSmoothing_) {
        lastPressure_ = pressure;
        return;
    }
    // The flag and the average change together, here and in resetPressureAverage, so one lock
    // covers both.
    std::lock_guard lock(pressureMutex_);
    if (waitingForFirstPressure_) {
        waitingForFirstPressure_ = false;
        const auto owner = peripheral_.lock();
        // A first reading of 0.4 from older firmware enters as 0.26. If the peripheral has gone,
        // its version is unknown and the reading is not scaled.
        if (owner && !owner->versionIsGreaterThanOrEqualTo(kScaledFirstSampleBeforeVersion))
            pressure = static_cast<float>(pressure * kFirstSampleScale);
        lastPressure_ = pressureAverage_.averageValueWithValue(pressure, 1);
    } else {
        lastPressure_ = pressureAverage_.averageValueWithValue(pressure, static_cast<int>(pressureSmoothingDepth_));
    }
}

void NWKestrelPen::resetPressureAverage() {
    std::lock_guard lock(pressureMutex_);
    pressureAverage_.averageValueWithValue(0, -1);
    pressureAverage_.averageValueWithValue(kRestingPressure, static_cast<int>(pressureSmoothingDepth_));
    lastPressure_ = kRestingPressure;
    waitingForFirstPressure_ = true;
}

bool NWKestrelPen::waitingForFirstPressure() const {
    std::lock_guard lock(pressureMutex_);
    return waitingForFirstPressure_;
}

bool NWKestrelPen::tipIsStationary() const {
    return tipIsDown_ && pf::Clock::uptime() - lastMovementTimestamp_ > kStationaryAfter;
}

std::string NWKestrelPen::tipIdentifier() const {
    std::lock_guard lock(pressureMutex_);
    return tipIdentifier_;
}

void NWKestrelPen::setTipIdentifier(std::string identifier) {
    std::lock_guard lock(pressureMutex_);
    tipIdentifier_ = std::move(identifier);
}

std::optional<NWTipRecord> NWKestrelPen::tipTypeDictionary() const {
    std::lock_guard lock(pressureMutex_);
    if (!tips_) return std::nullopt;
    const auto found = tips_->tipDictionary.find(tipIdentifier_);
    // An identifier missing from the table gives no record, and scale, offset and diameter then
    // read as 0.
    if (found == tips_->tipDictionary.end()) return std::nullopt;
    return found->second;
}

float NWKestrelPen::tipDiameterScale() const {
    const auto tip = tipTypeDictionary();
    return tip ? tip->tipDiameterScale : 0;
}

float NWKestrelPen::tipDiameterOffset() const {
    const auto tip = tipTypeDictionary();
    return tip ? tip->tipDiameterOffset : 0;
}

float NWKestrelPen::lastDiameter() const {
    const auto tip = tipTypeDictionary();
    if (!tip) return 0;
    // Scale 10, offset 2 and pressure 0.5 give 7; with offset -6 the sum is -1 and the result 0.
    return std::max(0.0f, tip->tipDiameterScale * lastPressure() + tip->tipDiameterOffset);
}

std::uint16_t NWKestrelPen::capabilitiesBitfield() const {
    std::lock_guard lock(pressureMutex_);
    return capabilities_;
}

void NWKestrelPen::takeFactsFrom(const NWPeripheral& owner) {
    namespace C = NWPenCapability;
    std::uint16_t bits = 0;
    const auto general = owner.generalConfiguration();
    const bool pressure = general && general->pressure;
    if (general && general->touchDetect) bits |= C::touchDetect;
    if (pressure) bits |= C::pressure;
    bits |= C::multicolorLed | C::button;
    // Firmware 1.1.5 gets only the updatable bit from this choice; 1.2.0 also gets the extended
    // range, provided the pen senses pressure.
    if (owner.versionIsGreaterThanOrEqualTo(kFullFeaturesVersion)) {
        if (pressure) bits |= C::extendedPressureRange;
        bits |= C::isFirmwareUpdatable;
    } else if (owner.versionIsGreaterThanOrEqualTo(kUpdatableVersion)) {
        bits |= C::isFirmwareUpdatable;
    }
    // The owner is queried before the lock is taken, so the pen's lock is not held during calls
    // into the peripheral.
    auto tips = owner.tipConfiguration();
    std::lock_guard lock(pressureMutex_);
    capabilities_ = bits;
    tips_ = std::move(tips);
}

void NWKestrelPen::setPenDirectionVector(NWPenPoint vector) {
    previousPenDirectionVector_ = penDirectionVector_.load();
    penDirectionVector_ = vector;
}

std::uint16_t NWKestrelPen::dubiousDeltaFilter(std::uint16_t sample, std::uint16_t delta) {
    // The filter has its own lock, so filtering does not wait for pressure work.
    std::lock_guard lock(filterMutex_);
    return filter_.filter(sample, delta);
}

} // namespace kestrel
