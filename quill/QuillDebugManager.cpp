/*
 * Builds a text log in memory and reads it back. logThis appends to verboseLogs_, the frame being
 * filled, and moves it to logFrames_ once it is full; the readers join finished frames, oldest
 * first, with that open frame. One mutex guards the text, the frames and the count, while the
 * switches are atomics read without it.
 */
#include "quill/QuillDebugManager.h"

#include <cmath>
#include <ctime>

#include "platform/dispatch/Clock.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace quill {

const std::shared_ptr<QuillDebugManager>& QuillDebugManager::sharedInstance() {
    static const auto instance = std::make_shared<QuillDebugManager>();
    return instance;
}

void QuillDebugManager::logThis(const std::string& text) {
    if (enableConsoleOutput_) pf::Log::write(pf::LogLevel::Info, "QuillTouchSDK: " + text);
    // The leading newline belongs to the entry, so frames can be joined without a separator.
    const std::string entry = "\n" + logTimestamp() + " \t " + text;
    std::lock_guard lock(mutex_);
    // Tested before the append, so a full frame stays open until one more entry comes: entry 102
    // closes the first 101.
    if (logCount_ >= kEntriesPerFrame) {
        logFrames_.push_back(std::move(verboseLogs_));
        if (logFrames_.size() > kMaxLogFrames) logFrames_.pop_front();
        verboseLogs_.clear();
        logCount_ = 0;
    }
    verboseLogs_ += entry;
    ++logCount_;
}

std::string QuillDebugManager::getLast(std::size_t n) const {
    std::lock_guard lock(mutex_);
    std::string out;
    // Keeps the start iterator from falling before begin(). With 5 frames kept, n = 2 joins the
    // fourth and fifth; n = 6 adds none.
    if (n <= logFrames_.size()) {
        for (auto it = logFrames_.end() - static_cast<std::ptrdiff_t>(n); it != logFrames_.end(); ++it) out += *it;
    }
    return out + verboseLogs_;
}

std::string QuillDebugManager::getAllLogs() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& frame : logFrames_) out += frame;
    return out + verboseLogs_;
}

std::size_t QuillDebugManager::finishedFrameCount() const {
    std::lock_guard lock(mutex_);
    return logFrames_.size();
}

std::string QuillDebugManager::logTimestamp() { return timestampFor(pf::Clock::timeIntervalSince1970()); }

std::string QuillDebugManager::timestampFor(double secondsSince1970) {
    // Whole milliseconds first: the fraction of a double is rarely exact.
    const long long totalMillis = std::llround(secondsSince1970 * 1000.0);
    // Both parts come from the rounded total, so a fraction can carry: 1.9996 becomes 2000, hence
    // second 2 and .000.
    const auto seconds = static_cast<std::time_t>(totalMillis / 1000);
    const int millis = static_cast<int>(totalMillis % 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return pf::formatC("%04d/%02d/%02d, %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
}

}  // namespace quill
