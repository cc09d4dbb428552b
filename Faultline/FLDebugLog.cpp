/*
 * Holds the debug flag in one relaxed atomic; it publishes no other data, so a reader needs its
 * value but no ordering.
 */
#include "Faultline/FLDebugLog.h"

#include <atomic>

#include "platform/values/Log.h"

namespace faultline {
namespace {
std::atomic<bool> debugMode{false};
}

bool flDebugMode() { return debugMode.load(std::memory_order_relaxed); }
void flSetDebugMode(bool on) { debugMode.store(on, std::memory_order_relaxed); }

void flDebugLog(const std::string& line) {
    if (flDebugMode()) pf::Log::write(pf::LogLevel::Info, line);
}

} // namespace faultline
