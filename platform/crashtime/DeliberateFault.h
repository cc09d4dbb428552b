#pragma once
// Real faults on purpose, for a crash command and for tests of crash reporters: each fatal
// signal comes the way a bug brings it (a null write, a read past a file's end, a division by
// zero, an undefined instruction, a breakpoint, abort), not by kill, so handlers see what a
// real crash gives them (the signal's code, the faulting address, the machine context).

namespace pf {

// The fatal signal named ("SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGTRAP", "SIGABRT"),
// or 0 for another name.
int deliberateFaultSignal(const char* name);

// Brings signo about. Returns only when the process survived it (a handler returned, the
// signal ignored) or signo is not one of the six.
void raiseDeliberateFault(int signo);

} // namespace pf
