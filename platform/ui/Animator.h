#pragma once
// Keeps the view animations in flight. A view animation changes its properties at once
// (as the device's model layer does) and only its completion waits: it runs when the
// animation's delay plus duration have passed on the Clock (a delayed call on the main run
// loop), or at once when a test calls finishAll(). Owned by the Application.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/dispatch/Clock.h"

namespace pf {

class Animator final : public std::enable_shared_from_this<Animator> {
public:
    Animator() = default;
    ~Animator();
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

    // Runs `completion` (finished = true) after `delay` + `duration` seconds.
    void schedule(TimeInterval delay, TimeInterval duration, std::function<void(bool)> completion);
    // Runs every pending completion now, in the order they were due, including those that
    // completions schedule meanwhile (a chain of animations runs to its end). Returns the
    // number of completions run.
    std::size_t finishAll();
    std::size_t pendingCount() const { return pending_.size(); }

private:
    void fire(std::uint64_t id);

    // Keyed by (due uptime, sequence) so that finishAll() keeps the due order.
    std::map<std::pair<TimeInterval, std::uint64_t>, std::function<void(bool)>> pending_;
    // Inside finishAll(): the due time of the completion running, which is "now" for the
    // animations it starts.
    std::optional<TimeInterval> finishingAt_;
    std::uint64_t nextId_ = 1;
};

} // namespace pf
