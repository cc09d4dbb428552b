#pragma once
// Writes a crash log: the 8-byte header ("klcrash", version 1) and one CrashReport message,
// encoded by hand from what a ProcessCapture gathered (every thread's frames, the crashed
// thread's registers), the loaded images, the process and system facts read at
// initialisation, the stored uncaught exception and the signal.
//
// initialize() and setException() run outside crash time; write() runs in a signal handler
// (or for a live report) and allocates nothing. The report is budgeted to the file's limit
// before anything is written: other threads' frames, then images, then other threads, then
// the crashed thread's frames are cut until it fits, so a log always decodes. Images the
// kept frames of the crashed thread and the exception lie in stay, and one image at least.

#include <atomic>
#include <cstdint>
#include <string>

#include "analytics/Source/TallyKLCrashBufferedFile.h"
#include "analytics/Source/TallyKLCrashError.h"
#include "platform/crashtime/ProcessCapture.h"
#include "platform/crashtime/ProcessFacts.h"

namespace pf {
struct LoadedImage;
}

namespace tally {

struct TallyKLCrashSignalInfo {
    int signo = 0;
    int code = 0;
    std::uint64_t address = 0;
};

class TallyKLCrashLogWriter final {
public:
    // Symbolication strategy bits.
    static constexpr std::uint32_t kSymbolTable = 1;
    static constexpr std::uint32_t kClassMetadata = 2;

    static constexpr std::uint32_t kMaxExceptionFrames = 512;
    static constexpr std::size_t kMaxExceptionText = 1024;
    // The application's identifier and version keep at most this many bytes: a log cut to
    // its limit must still hold them whole.
    static constexpr std::size_t kMaxApplicationText = 1024;

    // Gathers what can be known ahead of time; kKLCrashEInvalidArgument when the process's own facts
    // cannot be read. A longer identifier or version is cut where a character ends.
    int initialize(const std::string& identifier, const std::string& version, std::uint32_t strategy, bool userRequested);

    // Stores the uncaught exception (once: the first of threads terminating together wins,
    // the others return once it is stored). Frames are return addresses, looked up now when
    // the strategy asks for symbols. Names and reasons longer than the room are cut where a
    // character ends.
    void setException(const std::string& name, const std::string& reason, const std::uint64_t* returnAddresses,
                      std::uint32_t count);

    // Writes the log for the captured threads; kKLCrashEOutputError when a write failed.
    int write(TallyKLCrashBufferedFile& file, const pf::ProcessCapture& capture, const TallyKLCrashSignalInfo& signal) const;

    // What becomes of the other threads once the log is closed: a crash's signal handler
    // keeps them stopped for whatever the signal goes on to (pf::ProcessCapture::release()
    // when that is a handler that would not take them; nothing when the process ends).
    enum class Threads { LetGo, KeepStopped };

    // The whole crash-time path: captures every thread (the calling one with the given
    // registers), writes the log to fd within the report limit and closes fd.
    // kKLCrashEInternal when closing failed.
    int writeReport(int fd, const pf::RegisterState& calling, const TallyKLCrashSignalInfo& signal,
                    Threads after = Threads::LetGo) const;

    bool symbolicates() const { return (strategy_ & kSymbolTable) != 0; }

private:
    struct Budget;
    struct Content;
    void writeBody(class TallyKLCrashFieldEncoder& out, const Content& content, const Budget& budget) const;
    bool holdsCrashFrame(const pf::LoadedImage& image, const Content& content, const Budget& budget) const;

    std::uint32_t strategy_ = 0;
    bool userRequested_ = false;
    std::uint8_t uuid_[16] = {};
    std::string identifier_;
    std::string version_;
    pf::ProcessFacts facts_;

    std::atomic<bool> exceptionClaimed_{false};
    std::atomic<bool> hasException_{false};  // set once the exception is in place
    char exceptionName_[kMaxExceptionText] = {};
    char exceptionReason_[kMaxExceptionText] = {};
    pf::CapturedFrame exceptionFrames_[kMaxExceptionFrames];
    std::uint32_t exceptionFrameCount_ = 0;
};

} // namespace tally
