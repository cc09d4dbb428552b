#pragma once
// A watcher of the main run loop's work: called on the main thread after every pass of the
// main loop that ran anything, before the loop waits again. What the main thread changed is
// complete then, and a loop at rest calls it never. One watcher; empty removes it. Set it on
// the main thread, never from inside the watcher.

#include <functional>

namespace pf {

void setMainLoopAfterWork(std::function<void()> watch);

} // namespace pf
