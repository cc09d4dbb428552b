#pragma once
// Collects the log lines written while it lives, for tests that check what was logged
// (and that nothing secret was).

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/values/Log.h"

namespace pf::test {

class LogCapture final {
public:
    explicit LogCapture(LogLevel threshold = LogLevel::Debug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const;
    // How many lines hold `fragment`.
    std::size_t count(const std::string& fragment) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Log::Sink previousSink_;
    LogLevel previousThreshold_;
};

} // namespace pf::test
