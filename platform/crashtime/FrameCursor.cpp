#include "platform/crashtime/FrameCursor.h"

#include "platform/crashtime/SafeMemory.h"

namespace pf {

namespace {
constexpr std::uint64_t kLowestPc = 4096;
constexpr std::uint64_t kScanBytes = 8192;
constexpr std::uint64_t kLargestFrame = 1 << 20;  // a saved frame pointer further up is no frame's
} // namespace

FrameCursor::FrameCursor(const RegisterState& state, const LoadedImages::Snapshot* code)
    : code_(code),
      pc_(state.has(RegisterState::kRip) ? state.pc() : 0),
      fp_(state.has(RegisterState::kRbp) ? state.fp() : 0),
      sp_(state.has(RegisterState::kRsp) ? state.values[RegisterState::kRsp] : 0),
      hasFp_(state.has(RegisterState::kRbp)) {}

FrameCursor::Step FrameCursor::next() {
    if (depth_ < 0) {
        depth_ = 0;
        return pc_ > kLowestPc ? Step::Ok : Step::EndOfStack;
    }
    Step step = hasFp_ ? stepFrom(fp_) : Step::Corrupted;
    std::uint64_t record = 0;
    if (step != Step::Ok && depth_ == 0 && code_ && findFrameRecord(record)) step = stepFrom(record);
    if (step == Step::Ok) ++depth_;
    return step;
}

FrameCursor::Step FrameCursor::stepFrom(std::uint64_t fp) {
    if (fp == 0) return Step::EndOfStack;
    std::uint64_t frame[2];  // saved frame pointer, return address
    if ((fp & 7) != 0 || !safeRead(fp, frame, sizeof frame)) return Step::Corrupted;
    // The stack grows down: the caller's frame lies above this one, or the chain is broken.
    if (frame[0] != 0 && frame[0] <= fp) return Step::Corrupted;
    if (frame[1] <= kLowestPc) return Step::EndOfStack;
    if (!isCode(frame[1])) return Step::Corrupted;
    fp_ = frame[0];
    pc_ = frame[1];
    hasFp_ = true;
    return Step::Ok;
}

bool FrameCursor::findFrameRecord(std::uint64_t& fp) const {
    if (sp_ == 0) return false;
    constexpr std::uint64_t kWords = 64;
    std::uint64_t words[kWords + 1];
    for (std::uint64_t at = sp_ & ~std::uint64_t{7}; at < sp_ + kScanBytes; at += kWords * 8) {
        if (!safeRead(at, words, sizeof words)) return false;
        for (std::uint64_t i = 0; i < kWords; ++i) {
            const std::uint64_t here = at + 8 * i;
            const std::uint64_t saved = words[i];
            const bool climbs = saved > here && saved - here < kLargestFrame && (saved & 7) == 0;
            if (climbs && words[i + 1] > kLowestPc && isCode(words[i + 1])) {
                fp = here;
                return true;
            }
        }
    }
    return false;
}

} // namespace pf
