/*
 * Answers the crash-source queries with constants, so that a test can predict exactly what a
 * record built from them holds. The calls that would act on real threads only add to public
 * counters or do nothing.
 */
#pragma once
// A crash as the capture layer would describe it: two threads, registers, one image, with
// texts a crash can carry (quotes, backslashes, line breaks).

#include <cstring>

#include "Faultline/FLCrashSource.h"

namespace faultline::test {

// Copied unescaped into a quoted string, the quote would end it early and the line break would
// split the line.
inline constexpr const char* kAwkward = "q\"uote \\back\nline";

class FixedSource final : public FLCrashSource {
public:
    void capture(const void*) override { ++captures; }
    void release() override { ++releases; }
    void resumeThreads() override { ++resumes; }
    bool threadsTakenBy(const struct sigaction&) const override { return false; }
    void takeThreadsIn(void (*)(int, siginfo_t*, void*)) override {}
    int threadCount() const override { return 2; }
    int crashedThread() const override { return 1; }
    std::uint32_t frameCount(int thread) const override { return thread == 0 ? 1 : 3; }
    // Crashed thread 1 has frames 0x2000, 0x2001 and 0x2002; thread 0 has only 0x1000. The
    // addresses differ, so a mixed-up thread or frame shows.
    std::uint64_t frameAddress(int thread, std::uint32_t frame) const override { return 0x1000u * (thread + 1) + frame; }
    void threadName(int thread, char* buffer, std::size_t capacity) const override {
        // strncpy leaves the buffer's last byte untouched, so the caller provides a zeroed one and
        // a capacity of at least 1.
        std::strncpy(buffer, thread == 0 ? "main" : kAwkward, capacity - 1);
    }
    void queueLabel(int thread, char* buffer, std::size_t capacity) const override {
        std::strncpy(buffer, thread == 0 ? "com.example.main" : "", capacity - 1);
    }
    int registerCount() const override { return 2; }
    const char* registerName(int index) const override { return index == 0 ? "rip" : "rsp"; }
    std::uint64_t registerValue(int index) const override { return index == 0 ? 0x2001 : 0x7ffe0000; }
    int imageCount() const override { return 1; }
    FLImageView image(int) const override { return {"/opt/odd \"dir\"\\lib.so", "00112233445566778899aabbccddeeff", 0x1000, 0x4000}; }

    int captures = 0;
    int releases = 0;
    int resumes = 0;
};

} // namespace faultline::test
