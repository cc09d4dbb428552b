#pragma once
// The pen SDK's own settings, kept in the app's standard settings store under "net.pellmark."
// keys. Every setter writes through at once (synchronize), so a setting survives a crash right
// after it was made. Thread-safe as the settings store is.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/storage/UserDefaults.h"

namespace quill {

inline constexpr const char* kQuillManagerEnabledKey = "net.pellmark.managerEnabled";
inline constexpr const char* kQuillBluetoothPowerOnAlertKey = "net.pellmark.bluetoothPowerOnAlert";
inline constexpr const char* kQuillRejectionEnabledKey = "net.pellmark.rejectionEnabled";
inline constexpr const char* kQuillWritingStyleKey = "net.pellmark.writingStyle";
inline constexpr const char* kQuillButton1Key = "net.pellmark.button1Key";
inline constexpr const char* kQuillButton2Key = "net.pellmark.button2Key";
inline constexpr const char* kQuillPreferredStylusNameKey = "net.pellmark.preferredStylusName";

class QuillPersistentStore final {
public:
    // Made once over the standard store, registering the defaults of the four switches.
    static QuillPersistentStore& sharedInstance();

    // Over a store of the caller's; registers the same defaults there.
    explicit QuillPersistentStore(pf::UserDefaults userDefaults);

    const pf::UserDefaults& userDefaults() const { return userDefaults_; }
    void setUserDefaults(pf::UserDefaults userDefaults);

    bool managerEnabled() const { return userDefaults_.boolForKey(kQuillManagerEnabledKey); }
    void setManagerEnabled(bool enabled) { setAndSaveBool(enabled, kQuillManagerEnabledKey); }
    bool bluetoothPowerOnAlert() const { return userDefaults_.boolForKey(kQuillBluetoothPowerOnAlertKey); }
    void setBluetoothPowerOnAlert(bool alert) { setAndSaveBool(alert, kQuillBluetoothPowerOnAlertKey); }
    bool rejectionEnabled() const { return userDefaults_.boolForKey(kQuillRejectionEnabledKey); }
    void setRejectionEnabled(bool enabled) { setAndSaveBool(enabled, kQuillRejectionEnabledKey); }
    std::uint64_t writingStyle() const {
        return static_cast<std::uint64_t>(userDefaults_.integerForKey(kQuillWritingStyleKey));
    }
    void setWritingStyle(std::uint64_t style) {
        setAndSaveInteger(static_cast<std::int64_t>(style), kQuillWritingStyleKey);
    }
    std::optional<std::string> button1Key() const { return userDefaults_.stringForKey(kQuillButton1Key); }
    void setButton1Key(const std::optional<std::string>& key) { setAndSaveString(key, kQuillButton1Key); }
    std::optional<std::string> button2Key() const { return userDefaults_.stringForKey(kQuillButton2Key); }
    void setButton2Key(const std::optional<std::string>& key) { setAndSaveString(key, kQuillButton2Key); }
    std::optional<std::string> preferredStylusName() const {
        return userDefaults_.stringForKey(kQuillPreferredStylusNameKey);
    }
    void setPreferredStylusName(const std::optional<std::string>& name) {
        setAndSaveString(name, kQuillPreferredStylusNameKey);
    }

    // Removes the seven keys above, so the registered defaults answer again.
    void restoreFactoryDefaults();

private:
    void registerDefaults();
    void setAndSaveBool(bool value, const std::string& key);
    void setAndSaveInteger(std::int64_t value, const std::string& key);
    // Nothing removes the key.
    void setAndSaveString(const std::optional<std::string>& value, const std::string& key);

    pf::UserDefaults userDefaults_;
};

}  // namespace quill
