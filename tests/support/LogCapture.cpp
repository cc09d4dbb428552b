#include "tests/support/LogCapture.h"

#include <algorithm>

namespace pf::test {

LogCapture::LogCapture(LogLevel threshold) : previousThreshold_(Log::threshold()) {
    Log::setThreshold(threshold);
    previousSink_ = Log::setSink([this](LogLevel, const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() {
    Log::setSink(std::move(previousSink_));
    Log::setThreshold(previousThreshold_);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

std::size_t LogCapture::count(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(),
                                                  [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

} // namespace pf::test
