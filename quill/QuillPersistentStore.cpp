/*
 * Puts one held settings store behind small write helpers that each change a key and then
 * synchronize. The constructor and setUserDefaults both end by registering the defaults, so a
 * store swapped in later answers unset keys the same way. Registered values are only fallbacks: a
 * saved value wins over them, and removing it brings them back.
 */
#include "quill/QuillPersistentStore.h"

namespace quill {

QuillPersistentStore& QuillPersistentStore::sharedInstance() {
    static QuillPersistentStore store(pf::UserDefaults::standardUserDefaults());
    return store;
}

QuillPersistentStore::QuillPersistentStore(pf::UserDefaults userDefaults) : userDefaults_(std::move(userDefaults)) {
    registerDefaults();
}

void QuillPersistentStore::setUserDefaults(pf::UserDefaults userDefaults) {
    userDefaults_ = std::move(userDefaults);
    registerDefaults();
}

void QuillPersistentStore::registerDefaults() {
    // The two button keys and the preferred stylus name get no default here, so nothing stands in
    // for them until something is saved.
    pf::Dictionary defaults;
    defaults[kQuillManagerEnabledKey] = pf::Value(true);
    defaults[kQuillBluetoothPowerOnAlertKey] = pf::Value(true);
    defaults[kQuillRejectionEnabledKey] = pf::Value(true);
    defaults[kQuillWritingStyleKey] = pf::Value(std::int64_t{1});
    userDefaults_.registerDefaults(defaults);
}

void QuillPersistentStore::setAndSaveBool(bool value, const std::string& key) {
    userDefaults_.setBool(value, key);
    userDefaults_.synchronize();
}

void QuillPersistentStore::setAndSaveInteger(std::int64_t value, const std::string& key) {
    userDefaults_.setInteger(value, key);
    userDefaults_.synchronize();
}

void QuillPersistentStore::setAndSaveString(const std::optional<std::string>& value, const std::string& key) {
    if (value) {
        userDefaults_.setObject(pf::Value(*value), key);
    } else {
        userDefaults_.removeObjectForKey(key);
    }
    userDefaults_.synchronize();
}

void QuillPersistentStore::restoreFactoryDefaults() {
    for (const char* key : {kQuillManagerEnabledKey, kQuillBluetoothPowerOnAlertKey, kQuillRejectionEnabledKey,
                            kQuillWritingStyleKey, kQuillButton1Key, kQuillButton2Key, kQuillPreferredStylusNameKey}) {
        userDefaults_.removeObjectForKey(key);
    }
    // One synchronize covers the whole batch of removals.
    userDefaults_.synchronize();
}

}  // namespace quill
