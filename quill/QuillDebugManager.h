#pragma once
// The SDK's debug switches and its in-memory log. Entries are kept in frames of 101; only
// the newest kMaxLogFrames finished frames are kept, so a long-running host's log stays
// bounded. One shared instance; every call is thread-safe.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace quill {

class QuillDebugManager final {
public:
    static constexpr std::size_t kMaxLogFrames = 20;
    static constexpr long kEntriesPerFrame = 101;

    static const std::shared_ptr<QuillDebugManager>& sharedInstance();

    bool enableAllLogs() const { return enableAllLogs_; }
    void setEnableAllLogs(bool on) { enableAllLogs_ = on; }
    bool enableConsoleOutput() const { return enableConsoleOutput_; }
    void setEnableConsoleOutput(bool on) { enableConsoleOutput_ = on; }
    bool enableTouchLogs() const { return enableTouchLogs_; }
    void setEnableTouchLogs(bool on) { enableTouchLogs_ = on; }
    bool enableBTLogs() const { return enableBTLogs_; }
    void setEnableBTLogs(bool on) { enableBTLogs_ = on; }
    bool enableBTConnectionLogs() const { return enableBTConnectionLogs_; }
    void setEnableBTConnectionLogs(bool on) { enableBTConnectionLogs_ = on; }

    bool enableTouchLogsGet() const { return enableAllLogs_ || enableTouchLogs_; }
    bool enableBTLogsGet() const { return enableAllLogs_ || enableBTLogs_; }
    bool enableBTConnectionLogsGet() const { return enableBTLogsGet() || enableBTConnectionLogs_; }

    void logThis(const std::string& text);
    // The last n finished frames (none when fewer are kept) and the current one.
    std::string getLast(std::size_t n) const;
    std::string getAllLogs() const;
    std::size_t finishedFrameCount() const;

    // "2015/03/07, 14:05:09.123", local time.
    static std::string logTimestamp();
    static std::string timestampFor(double secondsSince1970);

private:
    std::atomic<bool> enableAllLogs_{false};
    std::atomic<bool> enableConsoleOutput_{false};
    std::atomic<bool> enableTouchLogs_{false};
    std::atomic<bool> enableBTLogs_{false};
    std::atomic<bool> enableBTConnectionLogs_{false};

    mutable std::mutex mutex_;
    std::string verboseLogs_;
    std::deque<std::string> logFrames_;
    long logCount_ = 0;
};

}  // namespace quill
