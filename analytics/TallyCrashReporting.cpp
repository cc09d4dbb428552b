/*
 * Keeps one process-wide factory behind a mutex and makes reporters from it.
 */
#include "analytics/TallyCrashReporting.h"

#include <mutex>

namespace tally {

namespace {
std::mutex factoryMutex;
TallyCrashReporting::Factory factory;
} // namespace

void TallyCrashReporting::setFactory(Factory newFactory) {
    std::lock_guard lock(factoryMutex);
    factory = std::move(newFactory);
}

std::shared_ptr<TallyCrashReporting> TallyCrashReporting::create() {
    std::lock_guard lock(factoryMutex);
    // Runs under the lock, so a factory must not call setFactory or create.
    return factory ? factory() : nullptr;
}

} // namespace tally
