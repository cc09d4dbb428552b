#pragma once
// The one thread per process whose run loop serves the stream pairs of every QueueSocket
// (named "QueueSocket-CFStream", which the system cuts to its first 15 bytes). Each socket
// that schedules streams holds one use; the thread ends 30 seconds (by pf::Clock) after the
// last use is given back, and a socket that starts within those 30 seconds finds it running.
//
// Threads: the count and the thread are touched on the set-up queue only
// ("QueueSocket-CFStreamThreadSetup"); any thread may call. A socket keeps the loop that
// start() handed it until it calls stop().

#include <functional>
#include <memory>

#include "platform/dispatch/RunLoop.h"

namespace trevlin {

class QueueSocketStreamThread final {
public:
    static constexpr double kLinger = 30.0;

    // Takes one use and answers the thread's loop (starting the thread when none runs), or
    // nothing, with no use taken, when the thread could not make its loop.
    static std::shared_ptr<pf::RunLoop> start();
    // Gives the use back kLinger seconds from now.
    static void stop();
    // Runs `work` on `loop`'s thread and returns once it has run (inline on that thread).
    // The stream thread never waits for a socket queue, so a socket queue may wait for it.
    static void performAndWait(pf::RunLoop& loop, const std::function<void()>& work);
};

} // namespace trevlin
