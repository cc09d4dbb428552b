/*
 * Builds a Device from its home's files, then serves and changes its live state. Construction
 * loads the facts first, then settles the vendor identifier under a file lock, and copies the
 * starting battery values out of the facts. After that one mutex guards the fields that change,
 * while the facts and the identifier are const and read without it. Setters store under the mutex
 * and post once it is released.
 */
#include "platform/device/Device.h"

#include <cerrno>

#include "platform/storage/Directories.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"
#include "platform/dispatch/NotificationCenter.h"

namespace pf {

namespace {

// A UUID and some white space; anything far longer (or a FIFO) is no identifier file.
constexpr std::size_t kMaxIdentifierFileSize = 4096;

// The home's identifier, made and stored under a lock the first time, so that two
// processes starting together agree on it.
Uuid vendorIdentifier(const std::string& preferences) {
    Error error;
    // The lock file and the identifier file both live in this directory, so it has to exist before
    // either is opened.
    if (!FileUtil::createDirectory(preferences, 0700, &error)) {
        logf(LogLevel::Warning, "Device: %s", error.localizedDescription().c_str());
        return Uuid::create();
    }
    const std::string path = preferences + "/" + Device::kIdentifierFileName;
    const FileLock lock(path + ".lock");
    if (!lock.locked()) logf(LogLevel::Warning, "Device: going on unlocked: %s", lock.error().localizedDescription().c_str());
    Error readError;
    // Three outcomes: a parsed identifier is returned; a missing or damaged file falls through to
    // making one; a failed read returns early, leaving the stored file untouched.
    if (const auto stored = FileUtil::readRegularFile(path, kMaxIdentifierFileSize, &readError)) {
        // An editor's or `echo`'s newline (or a CRLF) around it is not damage.
        if (auto uuid = Uuid::parse(trimWhitespace(stringFromData(*stored)))) return *uuid;
        logf(LogLevel::Warning, "Device: %s holds no identifier; making a new one", path.c_str());
    } else if (!FileUtil::isAbsentOrNeverAFile(readError)) {
        // The stored one may read again next time: replacing it would change the app's identity.
        logf(LogLevel::Warning, "Device: identifier unreadable, one for this run only: %s",
             readError.localizedDescription().c_str());
        return Uuid::create();
    }
    const Uuid made = Uuid::create();
    // A failed write still returns the new identifier, but nothing was stored, so the next run
    // makes a different one.
    if (!FileUtil::writeAtomically(path, dataFromString(made.string()), 0600, &error)) {
        logf(LogLevel::Warning, "Device: identifier kept for this run only: %s", error.localizedDescription().c_str());
    }
    return made;
}

} // namespace

Device& Device::current() {
    static Device device(Directories::home());
    return device;
}

Device::Device(const std::string& home)
    : facts_(DeviceFacts::load(home + "/Library/Preferences/" + DeviceFacts::kConfigFileName)),
      identifierForVendor_(vendorIdentifier(home + "/Library/Preferences")),
      batteryLevel_(facts_.batteryLevel),
      batteryState_(facts_.batteryState) {}

// "de_DE" has its underscore at 2, so the result starts at 3: "DE".
std::string Device::countryCode() const {
    const auto underscore = facts_.localeIdentifier.find('_');
    return underscore == std::string::npos ? std::string() : facts_.localeIdentifier.substr(underscore + 1);
}

void Device::post(const char* notification) const { NotificationCenter::defaultCenter().post(notification, this); }

DeviceOrientation Device::orientation() const {
    std::lock_guard lock(mutex_);
    return orientation_;
}

void Device::setOrientation(DeviceOrientation orientation) {
    {
        std::lock_guard lock(mutex_);
        if (orientation_ == orientation) return;
        orientation_ = orientation;
    }
    // Posted after the block has released mutex_: observers run inside this call, and one that
    // asks for orientation() would otherwise deadlock on the non-recursive mutex. The notification
    // carries no value, so observers read it back.
    post(kOrientationDidChangeNotification);
}

bool Device::isBatteryMonitoringEnabled() const {
    std::lock_guard lock(mutex_);
    return batteryMonitoring_;
}

void Device::setBatteryMonitoringEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    batteryMonitoring_ = enabled;
}

float Device::batteryLevel() const {
    std::lock_guard lock(mutex_);
    return batteryMonitoring_ ? batteryLevel_ : -1.0f;
}

DeviceBatteryState Device::batteryState() const {
    std::lock_guard lock(mutex_);
    return batteryMonitoring_ ? batteryState_ : DeviceBatteryState::Unknown;
}

// The level is stored even while monitoring is off. Setting 0.5 then posts nothing and
// batteryLevel() still reads -1; switching monitoring on later reveals 0.5, again without a
// notification.
void Device::setBatteryLevel(float level) {
    {
        std::lock_guard lock(mutex_);
        if (batteryLevel_ == level) return;
        batteryLevel_ = level;
        if (!batteryMonitoring_) return;
    }
    post(kBatteryLevelDidChangeNotification);
}

void Device::setBatteryState(DeviceBatteryState state) {
    {
        std::lock_guard lock(mutex_);
        if (batteryState_ == state) return;
        batteryState_ = state;
        if (!batteryMonitoring_) return;
    }
    post(kBatteryStateDidChangeNotification);
}

bool Device::isProximityMonitoringEnabled() const {
    std::lock_guard lock(mutex_);
    return proximityMonitoring_;
}

void Device::setProximityMonitoringEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    // Without a sensor the request is dropped silently; isProximityMonitoringEnabled() tells the
    // caller whether it took effect.
    proximityMonitoring_ = enabled && facts_.hasProximitySensor;
}

bool Device::proximityState() const {
    std::lock_guard lock(mutex_);
    return proximityMonitoring_ && proximityNear_;
}

void Device::setProximityState(bool near) {
    {
        std::lock_guard lock(mutex_);
        if (proximityNear_ == near) return;
        proximityNear_ = near;
        if (!proximityMonitoring_) return;
    }
    post(kProximityStateDidChangeNotification);
}

} // namespace pf
