/*
 * Hands out running numbers per key from one locked map.
 */
#include "analytics/TallyAutoIncrement.h"

namespace tally {

TallyAutoIncrement& TallyAutoIncrement::sharedInstance() {
    static TallyAutoIncrement instance;
    return instance;
}

int TallyAutoIncrement::nextCountFor(int key) {
    std::lock_guard lock(mutex_);
    // A new key starts at 0, so its first number is 1.
    return ++counts_[key];
}

void TallyAutoIncrement::resetAll() {
    std::lock_guard lock(mutex_);
    counts_.clear();
}

} // namespace tally
