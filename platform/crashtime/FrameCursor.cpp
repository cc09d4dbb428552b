#include "platform/crashtime/FrameCursor.h"

namespace pf {

namespace {
constexpr std::uint64_t kLowestPc = 4096;
constexpr std::uint64_t kScanBytes = 16384;
constexpr std::uint64_t kLargestFrame = 1 << 20;  // a saved frame pointer further up is no frame's
constexpr int kRecordsToConfirm = 3;
} // namespace

FrameCursor::FrameCursor(const RegisterState& state, StackWindow& stack, const LoadedImages::Snapshot* code, long pid)
    : stack_(stack),
      code_(code),
      pc_(state.has(RegisterState::kRip) ? state.pc() : 0),
      fp_(state.has(RegisterState::kRbp) ? state.fp() : 0),
      sp_(state.has(RegisterState::kRsp) ? state.values[RegisterState::kRsp] : 0),
      hasFp_(state.has(RegisterState::kRbp)) {
    stack_.start(sp_, pid);
}

FrameCursor::Step FrameCursor::next() {
    if (depth_ < 0) {
        depth_ = 0;
        return pc_ > kLowestPc ? Step::Ok : Step::EndOfStack;
    }
    Step step = hasFp_ ? stepFrom(fp_) : Step::Corrupted;
    std::uint64_t record = 0;
    if (step != Step::Ok && inLibrary(pc_) && findFrameRecord(depth_ == 0 ? sp_ : lastRecord_ + 16, record))
        step = stepFrom(record);
    if (step == Step::Ok) ++depth_;
    return step;
}

FrameCursor::Step FrameCursor::stepFrom(std::uint64_t fp) {
    if (fp == 0) return Step::EndOfStack;
    std::uint64_t frame[2];  // saved frame pointer, return address
    if ((fp & 7) != 0 || !stack_.read(fp, frame, sizeof frame)) return Step::Corrupted;
    if (frame[1] <= kLowestPc) return Step::EndOfStack;
    if (!isCode(frame[1])) return Step::Corrupted;
    // The caller's frame lies above this one (the stack grows down). A saved frame pointer
    // that does not is the caller's to explain: the caller is kept, its own record is not.
    lastRecord_ = fp;
    pc_ = frame[1];
    hasFp_ = frame[0] == 0 || (frame[0] > fp && frame[0] - fp < kLargestFrame);
    fp_ = frame[0];
    return Step::Ok;
}

// A frame record at `at` holding {saved, returnAddress}: the saved frame pointer climbs a
// little and the return address is code.
bool FrameCursor::leadsOn(std::uint64_t at, std::uint64_t saved, std::uint64_t returnAddress) const {
    const bool climbs = saved > at && saved - at < kLargestFrame && (saved & 7) == 0;
    return climbs && returnAddress > kLowestPc && isCode(returnAddress);
}

// Whether the chain from a found record goes on for a few records: a stray pair of words on
// the stack rarely does (a chain that ends that soon is not taken either: an unwinder's
// saved contexts hold pairs that look like the end of one).
bool FrameCursor::continues(std::uint64_t fp) const {
    for (int checked = 0; checked < kRecordsToConfirm; ++checked) {
        std::uint64_t frame[2];
        if (!stack_.read(fp, frame, sizeof frame) || !leadsOn(fp, frame[0], frame[1])) return false;
        fp = frame[0];
    }
    return true;
}

bool FrameCursor::inLibrary(std::uint64_t pc) const {
    const LoadedImage* image = code_ ? code_->containing(pc) : nullptr;
    return image && !image->isExecutable;
}

bool FrameCursor::findFrameRecord(std::uint64_t from, std::uint64_t& fp) const {
    if (from == 0) return false;
    constexpr std::uint64_t kWords = 64;
    std::uint64_t words[kWords + 1];
    for (std::uint64_t at = from & ~std::uint64_t{7}; at < from + kScanBytes; at += kWords * 8) {
        if (!stack_.read(at, words, sizeof words)) return false;
        for (std::uint64_t i = 0; i < kWords; ++i) {
            const std::uint64_t here = at + 8 * i;
            const std::uint64_t saved = words[i];
            if (leadsOn(here, saved, words[i + 1]) && continues(saved)) {
                fp = here;
                return true;
            }
        }
    }
    return false;
}

} // namespace pf
