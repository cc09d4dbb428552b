#include "platform/crashtime/AlternateSignalStack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include "platform/crashtime/SafeMemory.h"
#include "platform/crashtime/ThreadStart.h"

namespace pf {

namespace {

constexpr std::size_t kMappedTop = 16384;

// Owns the calling thread's mapping; at thread exit it takes the stack out of use first, so
// no signal delivered in the thread's last moments lands on freed memory.
class ThreadStack final {
public:
    ~ThreadStack() {
        if (!base_) return;
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
        ::munmap(base_, mappedSize());
    }

    bool install() {
        if (base_) return true;
        void* base = ::mmap(nullptr, mappedSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return false;
        ::mprotect(base, guardSize(), PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(base) + guardSize();
        stack.ss_size = AlternateSignalStack::kSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            const int saved = errno;
            ::munmap(base, mappedSize());
            errno = saved;
            return false;
        }
        // The top of the stack, where handlers run, is mapped in now: a crash then does not
        // stop for page faults, in the crashing thread or in each thread it stops.
        populate(static_cast<char*>(stack.ss_sp) + AlternateSignalStack::kSize - kMappedTop, kMappedTop);
        base_ = base;
        return true;
    }

private:
    static std::size_t guardSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
    static std::size_t mappedSize() { return AlternateSignalStack::kSize + guardSize(); }

    void* base_ = nullptr;
};

thread_local ThreadStack threadStack;

} // namespace

std::size_t AlternateSignalStack::currentThreadStackSize() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) return 0;
    return current.ss_size;
}

bool AlternateSignalStack::installOnCurrentThread() {
    if (currentThreadStackSize() >= kSize) return true;
    return threadStack.install();
}

bool threadDidStart() { return AlternateSignalStack::installOnCurrentThread(); }

} // namespace pf
