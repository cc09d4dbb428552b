#include "platform/device/BackgroundTask.h"

namespace pf {

void BackgroundTask::start(std::function<void()> work) { std::thread(std::move(work)).detach(); }

} // namespace pf
