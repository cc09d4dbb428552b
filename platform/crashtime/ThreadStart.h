#pragma once
// The one hook every thread the platform starts calls first, before any work of its own: it
// gives the thread what crash time needs, an alternate signal stack, so that a stack overflow
// on any platform thread still reaches the crash handlers. Threads the platform does not start
// (a library's own threads, threads a test creates) have no alternate stack unless they call
// it too: an overflow there ends the process without a crash log.

namespace pf {

// Installs the calling thread's alternate signal stack, freed when the thread ends.
// False (errno set) when it cannot be installed; the thread runs on without one.
bool threadDidStart();

} // namespace pf
