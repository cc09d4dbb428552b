/*
 * Holds completions in a map ordered by due time and runs them from a delayed run loop call or
 * from finishAll(). Both paths remove an entry before calling it, so a completion can schedule
 * more or call finishAll() without running twice.
 */
#include "platform/ui/Animator.h"

#include "platform/values/Exception.h"
#include "platform/dispatch/RunLoop.h"

namespace pf {

namespace {
constexpr const char* kPerformName = "animation";
// A chain longer than this never ends (an animation that restarts itself in its completion).
constexpr std::size_t kMaxFinishedAtOnce = 100000;
} // namespace

Animator::~Animator() { RunLoop::main().cancelPerforms(this); }

void Animator::schedule(TimeInterval delay, TimeInterval duration, std::function<void(bool)> completion) {
    const TimeInterval span = std::max(0.0, delay) + std::max(0.0, duration);
    const std::uint64_t id = nextId_++;
    // If finishAll() runs a completion due at 10.0 while the clock says 9.0, a 0.2 second
    // animation it starts is due at 10.2, in its place in the chain.
    const TimeInterval now = std::max(Clock::uptime(), finishingAt_.value_or(0));
    pending_.emplace(std::make_pair(now + span, id), std::move(completion));
    RunLoop::main().performAfter(
        span, weak_from_this(), kPerformName, [this, id] { fire(id); }, Value(static_cast<long long>(id)));
}

void Animator::fire(std::uint64_t id) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        // An id no longer in the map has already run, and the call ends without effect.
        if (it->first.second != id) continue;
        auto completion = std::move(it->second);
        pending_.erase(it);
        if (completion) completion(true);
        return;
    }
}

std::size_t Animator::finishAll() {
    std::size_t count = 0;
    while (!pending_.empty()) {
        if (count == kMaxFinishedAtOnce) throw Exception("NSInternalInconsistencyException", "animations never end");
        auto it = pending_.begin();
        const auto [due, id] = it->first;
        auto completion = std::move(it->second);
        pending_.erase(it);
        RunLoop::main().cancelPerforms(this, kPerformName, Value(static_cast<long long>(id)));
        finishingAt_ = due;
        if (completion) completion(true);
        finishingAt_.reset();
        ++count;
    }
    return count;
}

} // namespace pf
