/*
 * Starts detached threads that call threadDidStart() before the given work, whatever it answers.
 */
#include "platform/device/BackgroundTask.h"

#include <thread>

#include "platform/crashtime/ThreadStart.h"

namespace pf {

void BackgroundTask::start(std::function<void()> work) {
    std::thread([work = std::move(work)] {
        threadDidStart();
        work();
    }).detach();
}

} // namespace pf
