#pragma once
// Threads for a crash child: a helper that echoes each byte asked of it on a pipe (a running
// thread answers, a stopped one cannot), and threads parked in pause(), named by parkedName().
// Each starts as the platform starts its threads, with its alternate signal stack. The
// threads live until the process ends.

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/crashtime/ThreadStart.h"

namespace pf::test {

class CrashChildThreads final {
public:
    // Returns once every thread has started.
    explicit CrashChildThreads(int parked) {
        if (::pipe(ask_) != 0 || ::pipe(answer_) != 0) throw std::runtime_error("no pipe for the helper thread");
        std::latch started(parked + 1);
        std::thread([this, &started] {
            threadDidStart();
            started.count_down();
            char byte;
            while (::read(ask_[0], &byte, 1) == 1) (void)!::write(answer_[1], &byte, 1);
        }).detach();
        for (int i = 0; i < parked; ++i) {
            std::thread([&started, i] {
                threadDidStart();
                ::pthread_setname_np(::pthread_self(), parkedName(i).c_str());
                started.count_down();
                for (;;) ::pause();
            }).detach();
        }
        started.wait();
    }

    static std::string parkedName(int index) { return "parked-" + std::to_string(index); }

    // Whether the helper answers within `timeoutMs`. Async-signal-safe.
    bool helperAnswers(int timeoutMs) const {
        char byte = 1;
        if (::write(ask_[1], &byte, 1) != 1) return false;
        pollfd answer{answer_[0], POLLIN, 0};
        return ::poll(&answer, 1, timeoutMs) == 1 && ::read(answer_[0], &byte, 1) == 1;
    }

private:
    int ask_[2] = {-1, -1};
    int answer_[2] = {-1, -1};
};

} // namespace pf::test
