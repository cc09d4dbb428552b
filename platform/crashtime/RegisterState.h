#pragma once
// One thread's x86_64 general registers as crash logs carry them, in a fixed numbering: the
// instruction, frame and stack pointers first, then the rest. Built from a signal's machine
// context, from a context another thread stored in its own handler, or captured from the
// calling thread. Plain data: copying it is async-signal-safe.

#include <ucontext.h>

#include <cstdint>

namespace pf {

struct RegisterState {
    enum Register : int {
        kRip, kRbp, kRsp, kRax, kRbx, kRcx, kRdx, kRdi, kRsi,
        kR8, kR9, kR10, kR11, kR12, kR13, kR14, kR15, kRflags,
        kCount
    };
    // Mach-O CPU type and subtype of x86_64, which the log's processor fields use.
    static constexpr std::uint64_t kCpuType = 0x01000007;
    static constexpr std::uint64_t kCpuSubtype = 3;

    std::uint64_t values[kCount] = {};
    std::uint64_t valid = 0;  // bit n: register n holds a value

    static const char* name(int reg);
    static RegisterState fromContext(const ucontext_t& context);

    bool has(int reg) const { return (valid >> reg) & 1u; }
    std::uint64_t pc() const { return values[kRip]; }
    std::uint64_t fp() const { return values[kRbp]; }
};

// Calls body with the calling thread's registers as they are at the call, the instruction
// pointer being the return address into the caller. Not for use inside a signal handler.
template <typename Body>
[[gnu::noinline]] auto captureCallingThread(Body&& body) {
    ucontext_t context;
    ::getcontext(&context);
    return body(RegisterState::fromContext(context));
}

} // namespace pf
