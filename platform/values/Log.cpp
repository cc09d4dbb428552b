/*
 * Filters log lines by level and passes them to an installed sink or to stderr. The threshold is
 * an atomic read without the lock, while the sink is swapped and called under one mutex. Both live
 * in function-local statics, so logging works even during static initialization.
 */
#include "platform/values/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace pf {
namespace {

LogLevel initialThreshold() {
    const char* env = std::getenv("TREVLIN_LOG_LEVEL");
    if (env && std::strcmp(env, "debug") == 0) return LogLevel::Debug;
    return LogLevel::Info;
}

std::atomic<LogLevel>& thresholdSlot() {
    static std::atomic<LogLevel> slot{initialThreshold()};
    return slot;
}

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

Log::Sink& sinkSlot() {
    static Log::Sink sink;
    return sink;
}

const char* levelTag(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    }
    return "?";
}

} // namespace

void Log::setThreshold(LogLevel level) { thresholdSlot().store(level); }
LogLevel Log::threshold() { return thresholdSlot().load(); }

Log::Sink Log::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(sinkSlot(), std::move(sink));
}

void Log::write(LogLevel level, const std::string& line) {
    if (level < threshold()) return;
    std::lock_guard lock(sinkMutex());
    if (sinkSlot()) {
        // The sink runs with the mutex held, so it must not log or call setSink itself.
        sinkSlot()(level, line);
        return;
    }
    std::fprintf(stderr, "[%s] %s\n", levelTag(level), line.c_str());
}

void logf(LogLevel level, const char* format, ...) {
    if (level < Log::threshold()) return;
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so the first pass gets a copy and the second the
    // original. A negative count, meaning a formatting error, yields an empty line.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
    va_end(args);
    Log::write(level, line);
}

} // namespace pf
