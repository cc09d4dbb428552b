#include "platform/crashtime/DeliberateFault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/crashtime/SignalNames.h"

namespace pf {

namespace {
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
volatile int sink;
} // namespace

int deliberateFaultSignal(const char* name) {
    for (int signo : kFaults)
        if (std::strcmp(signalName(signo), name) == 0) return signo;
    return 0;
}

[[gnu::noinline]] void raiseDeliberateFault(int signo) {
    switch (signo) {
    case SIGSEGV:
        // A write to address 0, in assembly: UBSan stops a null store written in C++ itself.
        asm volatile("movl $1, 0" ::: "memory");
        break;
    case SIGBUS: {
        // A mapping past the end of its (empty) file: touching it is a bus error.
        char path[] = "/tmp/trevlin-fault-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) break;
        ::unlink(path);
        auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (page != MAP_FAILED) sink = page[0];
        ::close(fd);
        break;
    }
    case SIGFPE:
        // In assembly too: UBSan reports a division by zero written in C++.
        asm volatile("xor %%ecx, %%ecx\n\tmov $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
        break;
    case SIGILL:
        asm volatile("ud2");
        break;
    case SIGTRAP:
        asm volatile("int3");
        break;
    case SIGABRT:
        std::abort();
    default:
        break;
    }
    sink = 0;
}

} // namespace pf
