#pragma once
// Plain formatted log lines, one per call, to stderr unless a sink is installed.
// Callers never pass secrets; nothing here can tell a password from other text.

#include <functional>
#include <string>

namespace pf {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

class Log final {
public:
    using Sink = std::function<void(LogLevel, const std::string&)>;

    // Lines below the threshold are dropped (default Info; TREVLIN_LOG_LEVEL=debug lowers it).
    static void setThreshold(LogLevel level);
    static LogLevel threshold();
    // Replaces where lines go (tests capture them); an empty sink restores stderr.
    // Returns the previous sink.
    static Sink setSink(Sink sink);

    static void write(LogLevel level, const std::string& line);
};

void logf(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace pf
