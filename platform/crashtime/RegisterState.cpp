/*
 * Copies a signal context's registers into the fixed numbering and names them, through two tables
 * indexed by register number.
 */
#include "platform/crashtime/RegisterState.h"

namespace pf {

namespace {
constexpr const char* kNames[RegisterState::kCount] = {
    "rip", "rbp", "rsp", "rax", "rbx", "rcx", "rdx", "rdi", "rsi",
    "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rflags",
};

// Entries must keep the order of the Register enum and of the names, or values land under the
// wrong register.
constexpr int kFromGregs[RegisterState::kCount] = {
    REG_RIP, REG_RBP, REG_RSP, REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI,
    REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_EFL,
};
} // namespace

const char* RegisterState::name(int reg) { return reg >= 0 && reg < kCount ? kNames[reg] : nullptr; }

RegisterState RegisterState::fromContext(const ucontext_t& context) {
    RegisterState state;
    for (int r = 0; r < kCount; ++r) state.values[r] = static_cast<std::uint64_t>(context.uc_mcontext.gregs[kFromGregs[r]]);
    // All 18 registers were copied, so bits 0 to 17 are set: 0x3FFFF.
    state.valid = (std::uint64_t{1} << kCount) - 1;
    return state;
}

} // namespace pf
