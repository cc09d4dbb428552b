#pragma once
// Lets a test wait for something that happens on the main run loop (a posted completion, a
// socket event, a notification) without sleeping: the main loop runs until the predicate
// holds or a real-time limit passes. Call it on the main thread. The predicate is checked
// after every pass, so whatever makes it true must wake the main loop (a post, a source, a
// timer); under a manual clock, timers only fire when the test advances the clock.

#include <chrono>
#include <functional>

#include "tests/support/PeerWait.h"

namespace pf::test {

// True as soon as `predicate` holds; false if it still does not after `limit` (real time).
bool runUntil(const std::function<bool()>& predicate,
              std::chrono::milliseconds limit = kPeerWait);

// For what changes outside the run loop (a peer process such as the desktop simulator): runs
// the main loop in short slices, checking the predicate in between, until it holds (true)
// or `limit` passes (false).
bool pumpUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds limit = kPeerWait);

} // namespace pf::test
