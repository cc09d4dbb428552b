/*
 * Both waits alternate a check of the predicate with one pass of the main run loop, against a
 * steady-clock deadline.
 */
#include "tests/support/RunUntil.h"

#include "platform/dispatch/RunLoop.h"

namespace pf::test {

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Checked before the time left, so a predicate that already holds wins even with a zero
        // limit.
        if (predicate()) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero()) return false;
        RunLoop::main().runOnce(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
}

bool pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The short slice brings the predicate round again even when nothing wakes the loop.
        RunLoop::main().runOnce(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace pf::test
