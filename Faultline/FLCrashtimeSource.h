#pragma once
// The crash record's view of the moment of a crash, from the platform's crash-time layer (the
// one the Tally reporter stands on too): every thread stopped and walked by ProcessCapture,
// the crashed thread's registers from the signal's machine context, the images from the
// LoadedImages snapshot. prepare() runs outside crash time; the rest is async-signal-safe.

#include <optional>

#include "Faultline/FLCrashSource.h"
#include "platform/crashtime/LoadedImages.h"

namespace faultline {

class FLCrashtimeSource final : public FLCrashSource {
public:
    // Refreshes the image snapshot and readies the thread capture. False when it cannot.
    static bool prepare();

    void capture(const void* machineContext) override;
    void release() override;
    void resumeThreads() override;
    bool threadsTakenBy(const struct sigaction& next) const override;
    void takeThreadsIn(void (*kitHandler)(int, siginfo_t*, void*)) override;

    int threadCount() const override;
    int crashedThread() const override;
    std::uint32_t frameCount(int thread) const override;
    std::uint64_t frameAddress(int thread, std::uint32_t frame) const override;
    void threadName(int thread, char* buffer, std::size_t capacity) const override;
    void queueLabel(int thread, char* buffer, std::size_t capacity) const override;
    int registerCount() const override;
    const char* registerName(int index) const override;
    std::uint64_t registerValue(int index) const override;
    int imageCount() const override;
    FLImageView image(int index) const override;

private:
    int crashedIndex() const;

    std::optional<pf::LoadedImages::Reader> images_;
    mutable char uuid_[33] = {};
};

} // namespace faultline
