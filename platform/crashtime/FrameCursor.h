#pragma once
// Walks one thread's stack by the frame-pointer chain, starting from a register state. Frame 0
// is the state's own instruction pointer; each step reads the saved frame pointer and the
// return address at the current frame pointer with fault-free reads. A chain that leads
// nowhere sensible (a frame pointer that does not climb, an unreadable frame, a return address
// in the first page or, when the loaded images are given, outside their code) ends the walk:
// a corrupted stack yields fewer frames, never a fault.
//
// System libraries keep no frame pointers: a thread inside one (waiting in the kernel,
// raising a signal, unwinding an exception) may hold anything in its frame-pointer register.
// With the images given, when the chain breaks while the current frame is a library's, the
// cursor looks up the stack (from the stack pointer, or from the last good frame record) for
// the nearest frame record that leads into code and goes on for a few more records, and goes
// on from it; the library's own frames are skipped. A program frame that called the library
// from one of the last few records of its thread (a thread's entry waiting in the library)
// leaves no chain long enough to be told from stray words: such a thread shows the library's
// frame only. A break inside the executable, which keeps its frame pointers, is a corrupted
// stack and ends the walk.
// The stack is read through a window that copies its top in one system call.
// Async-signal-safe; the stack must not change while it is walked.

#include <cstdint>

#include "platform/crashtime/LoadedImages.h"
#include "platform/crashtime/RegisterState.h"
#include "platform/crashtime/SafeMemory.h"

namespace pf {

class FrameCursor final {
public:
    enum class Step { Ok, EndOfStack, Corrupted };

    // Starts `stack` on the state's stack pointer; the cursor reads through it until done.
    // `pid`: the process's id when the caller has it, saving a system call per stack read.
    FrameCursor(const RegisterState& state, StackWindow& stack, const LoadedImages::Snapshot* code = nullptr, long pid = 0);

    // Moves to the next frame (the first call moves onto frame 0).
    Step next();
    std::uint64_t pc() const { return pc_; }

private:
    Step stepFrom(std::uint64_t fp);
    bool isCode(std::uint64_t address) const { return !code_ || code_->containing(address); }
    // The nearest frame record at or above `from` that leads on into code.
    bool inLibrary(std::uint64_t pc) const;
    bool findFrameRecord(std::uint64_t from, std::uint64_t& fp) const;
    bool leadsOn(std::uint64_t at, std::uint64_t saved, std::uint64_t returnAddress) const;
    bool continues(std::uint64_t fp) const;

    StackWindow& stack_;
    const LoadedImages::Snapshot* code_;
    std::uint64_t pc_;
    std::uint64_t fp_;
    std::uint64_t sp_;
    std::uint64_t lastRecord_ = 0;
    bool hasFp_;
    int depth_ = -1;
};

} // namespace pf
