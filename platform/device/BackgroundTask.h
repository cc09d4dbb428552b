#pragma once
// Work that must not block the main thread (decoding an icon, a web request, clipboard
// work): run(work, completion) runs `work` on a new detached thread, then posts
// `completion(result)` (or `completion()` when `work` returns void) to a run loop, the main
// one unless told otherwise. This is the only place in the platform that starts a thread on
// its own; the caller owns what the two functions capture.
//
// Both functions must be copyable; the result may be move-only.
// `work` must report failure through its result: an exception escaping it ends the process,
// as on any thread. A completion whose loop is gone by the time `work` returns is dropped
// uncalled (a thread's loop ends with its thread; the main loop never does).

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/dispatch/RunLoop.h"

namespace pf {

class BackgroundTask final {
public:
    template <class Work, class Completion>
    static void run(Work work, Completion completion, RunLoop& completionLoop = RunLoop::main()) {
        using Result = std::invoke_result_t<Work&>;
        // Held weakly: the work may outlast the loop's thread.
        start([work = std::move(work), completion = std::move(completion),
               loop = completionLoop.weak_from_this()]() mutable {
            if constexpr (std::is_void_v<Result>) {
                work();
                if (auto alive = loop.lock()) alive->post(std::move(completion));
            } else {
                // shared_ptr keeps the posted function copyable whatever Result is.
                auto result = std::make_shared<Result>(work());
                if (auto alive = loop.lock()) {
                    alive->post([completion = std::move(completion), result]() mutable {
                        completion(std::move(*result));
                    });
                }
            }
        });
    }

    // Runs `work` alone on a detached thread (throws std::system_error if none can be started).
    static void start(std::function<void()> work);
};

} // namespace pf
