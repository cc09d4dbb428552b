/*
 * Fills gaps in the stored settings at start and turns single stored values into ones the shell
 * can use. The writing half tests each key for presence and leaves an existing value alone. The
 * reading half clamps or falls back on the way out without writing anything back, so an odd stored
 * value stays as it is.
 */
#include "Classes/shell/ShellSettings.h"

#include <algorithm>

#include "Classes/connection/ClientSettings.h"

namespace trevlin {

namespace {

// Presence is what counts, not truth: a stored false or 0 is a choice and is kept.
void writeIfAbsent(pf::UserDefaults& defaults, const char* key, const pf::Value& value) {
    if (defaults.objectForKey(key).isNil()) defaults.setObject(value, key);
}

// An empty string counts as absent, so a blank entry yields the fallback and not an empty key.
std::string stringOr(const pf::UserDefaults& defaults, const char* key, const char* fallback) {
    auto value = defaults.stringForKey(key);
    return value && !value->empty() ? *value : fallback;
}

} // namespace

void ShellSettings::configureDefaultSettings(pf::UserDefaults& defaults) {
    writeIfAbsent(defaults, kShakeToHideKeyboardOn, true);
    writeIfAbsent(defaults, kTapClickOn, true);
    writeIfAbsent(defaults, kStylusTypeID, 0);
    writeIfAbsent(defaults, kStylusMinPressure, 15);
    writeIfAbsent(defaults, kPadInAirMode, false);
    writeIfAbsent(defaults, kSampleFrequency, kDefaultSampleFrequency);
    writeIfAbsent(defaults, kForceVertical, false);
    writeIfAbsent(defaults, ClientSettings::kAutoWakeServerOn, true);
    writeIfAbsent(defaults, kStayConnectedOn, false);
    writeIfAbsent(defaults, kSleepOn, true);
    // The alerts follow the sync switch only when the sync switch itself is new: a store that
    // has one without the other keeps lacking it.
    if (defaults.objectForKey(kClipboardSyncOn).isNil()) {
        defaults.setBool(true, kClipboardSyncOn);
        defaults.setBool(true, kClipboardAlertsOn);
    }
    writeIfAbsent(defaults, kUseHardwareVolumeOn, true);
    writeIfAbsent(defaults, kSoundOn, true);
    writeIfAbsent(defaults, kKeyBuffer, false);
    writeIfAbsent(defaults, kDragLockOn, false);
    writeIfAbsent(defaults, kPinchToZoomOn, true);
    writeIfAbsent(defaults, kLeftHandOn, false);
    writeIfAbsent(defaults, kScrollDirectionNatural, false);
    writeIfAbsent(defaults, ClientSettings::kUseUDP, false);
    writeIfAbsent(defaults, ClientSettings::kIncludesPeerToPeer, false);
    writeIfAbsent(defaults, ClientSettings::kIncludesUSB, false);
    defaults.synchronize();
}

std::int64_t ShellSettings::sampleFrequency(const pf::UserDefaults& defaults) {
    // Clamping alone could not tell a missing value from a low one: a stored 5 reads as 10, a
    // stored 400 as 150, and no value as 130.
    if (defaults.objectForKey(kSampleFrequency).isNil()) return static_cast<std::int64_t>(kDefaultSampleFrequency);
    return std::clamp(defaults.integerForKey(kSampleFrequency), kMinSampleFrequency, kMaxSampleFrequency);
}

float ShellSettings::samplingIntervalForFrequency(std::int64_t frequency) {
    const double f = static_cast<double>(std::clamp(frequency, kMinSampleFrequency, kMaxSampleFrequency));
    // Two straight lines that meet at 70, where both give 0.005. Frequency 40 gives 0.0275, the
    // default 130 gives 0.00125. At 150 the second line reaches 0, so the floor below is needed;
    // it takes over from 134.
    const double interval = f <= 70 ? 0.05 - 0.00075 * (f - 10) : 0.005 - 0.0000625 * (f - 70);
    return static_cast<float>(std::max(interval, kMinSamplingInterval));
}

std::string ShellSettings::analyticsKey(const pf::UserDefaults& defaults) {
    return stringOr(defaults, kAnalyticsKey, kDefaultAnalyticsKey);
}

std::string ShellSettings::crashReportingKey(const pf::UserDefaults& defaults) {
    return stringOr(defaults, kCrashReportingKey, kDefaultCrashReportingKey);
}

} // namespace trevlin
