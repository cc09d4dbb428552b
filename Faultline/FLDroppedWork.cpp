/*
 * Runs finishing work at once or keeps it in a per-thread list, whose destructor runs it in order.
 */
#include "Faultline/FLDroppedWork.h"

#include <utility>
#include <vector>

namespace faultline {
namespace {

struct DeferredToThreadEnd {
    std::vector<std::function<void()>> work;
    ~DeferredToThreadEnd() {
        while (!work.empty()) {
            // Taken out first, so a finish may defer more without upsetting this loop; the outer
            // one runs that next.
            auto batch = std::exchange(work, {});
            for (const auto& finish : batch) finish();
        }
    }
};

thread_local DeferredToThreadEnd deferred;

} // namespace

void flFinishDroppedWork(const pf::DispatchQueue& queue, std::function<void()> finish) {
    if (queue.isCurrent()) {
        deferred.work.push_back(std::move(finish));
        return;
    }
    finish();
}

} // namespace faultline
