#pragma once
// The app shell's settings: the stored keys it owns, the defaults written at start, and the
// readers that turn a stored value into one the shell can use safely. Keys the connection
// owns (UseUDP, UseIP, ...) stay in ClientSettings and are written from there.
//
// configureDefaultSettings() writes each default only where its key is absent, so what the
// user chose survives every start, then synchronises once. Everything else here only reads.
// Stateless; safe from any thread (the store is).

#include <cstdint>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/storage/UserDefaults.h"

namespace trevlin {

struct ShellSettings final {
    ShellSettings() = delete;

    static constexpr const char* kShakeToHideKeyboardOn = "ShakeToHideKeyboardOn";
    static constexpr const char* kTapClickOn = "TapClickOn";
    static constexpr const char* kStylusTypeID = "StylusTypeID";
    static constexpr const char* kStylusMinPressure = "StylusMinPressure";
    static constexpr const char* kPadInAirMode = "PadInAirMode";
    static constexpr const char* kSampleFrequency = "SampleFrequency";
    static constexpr const char* kForceVertical = "ForceVertical";
    static constexpr const char* kStayConnectedOn = "StayConnectedOn";
    static constexpr const char* kSleepOn = "SleepOn";
    static constexpr const char* kClipboardSyncOn = "ClipboardSyncOn";
    static constexpr const char* kClipboardAlertsOn = "ClipboardAlertsOn";
    static constexpr const char* kUseHardwareVolumeOn = "UseHardwareVolumeOn";
    static constexpr const char* kSoundOn = "SoundOn";
    static constexpr const char* kKeyBuffer = "KeyBuffer";
    static constexpr const char* kDragLockOn = "DragLockOn";
    static constexpr const char* kPinchToZoomOn = "PinchToZoomOn";
    static constexpr const char* kLeftHandOn = "LeftHandOn";
    static constexpr const char* kScrollDirectionNatural = "ScrollDirectionNatural";

    static constexpr const char* kForceStayConnected = "ForceStayConnected";
    static constexpr const char* kKeyboardVisible = "KeyboardVisible";
    static constexpr const char* kMediaInterruptOn = "MediaInterruptOn";
    static constexpr const char* kProximitySensorOn = "ProximitySensorOn";
    static constexpr const char* kThreeFingerSwipe = "ThreeFingerSwipe";
    static constexpr const char* kOSID = "OSID";
    static constexpr const char* kLastIncomingCallDate = "LastIncomingCallDate";
    static constexpr const char* kHasRun = "hasRun";
    static constexpr const char* kCurrentAppVersion = "CurrentAppVersion";

    // Keys that used to be built into the app; the stored value, when present, wins.
    static constexpr const char* kAnalyticsKey = "AnalyticsKey";
    static constexpr const char* kDefaultAnalyticsKey = "K7RM2XQ9PLT4WZ8NB3DV";
    static constexpr const char* kCrashReportingKey = "CrashReportingKey";
    static constexpr const char* kDefaultCrashReportingKey = "3c1f0a9be27d4856f0b1c2d3e4a5968778695a4b";

    // The frequency slider's range; a stored value outside it is read as the nearest end.
    static constexpr std::int64_t kMinSampleFrequency = 10;
    static constexpr std::int64_t kMaxSampleFrequency = 150;
    static constexpr double kDefaultSampleFrequency = 130.0;
    // No move timer runs faster than this, whatever the frequency.
    static constexpr pf::TimeInterval kMinSamplingInterval = 0.001;

    static void configureDefaultSettings(pf::UserDefaults& defaults);

    // SampleFrequency as an integer within the slider's range (the default when absent).
    static std::int64_t sampleFrequency(const pf::UserDefaults& defaults);
    // Seconds between move samples for a frequency: 0.05 at 10 falling to 0.005 at 70, then
    // more slowly towards the top of the range, never below kMinSamplingInterval.
    static float samplingIntervalForFrequency(std::int64_t frequency);

    static std::string analyticsKey(const pf::UserDefaults& defaults);
    static std::string crashReportingKey(const pf::UserDefaults& defaults);
};

} // namespace trevlin
