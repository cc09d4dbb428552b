#pragma once
// One frame of a crashed thread or of an exception's backtrace, as the session file carries
// it: the address, and what symbolication found. A value.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace faultline {

struct FLStackFrame {
    std::optional<std::string> symbol;
    std::optional<std::string> fileName;
    std::uint32_t lineNumber = 0;
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
    std::uint32_t importance = 0;

    static FLStackFrame stackFrameWithAddress(std::uint64_t address) {
        FLStackFrame frame;
        frame.address = address;
        return frame;
    }
    // "{[0x10] file.cpp - symbol:12}" with a file name, else "{[0x10 + 0] symbol}".
    std::string description() const;
};

// One thread of the record: its names, frames and, for the crashed one, registers.
struct FLThread {
    static constexpr std::uint32_t kCrashedImportance = 4;

    std::optional<std::string> pthreadName;
    std::optional<std::string> dispatchQueueName;
    std::vector<FLStackFrame> frames;
    std::vector<std::pair<std::string, std::uint64_t>> registers;
    std::uint32_t importance = 0;

    bool crashed() const { return (importance & kCrashedImportance) != 0; }
    void setCrashed(bool crashed) {
        importance = crashed ? importance | kCrashedImportance : importance & ~kCrashedImportance;
    }
};

} // namespace faultline
