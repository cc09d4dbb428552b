/*
 * Keeps one shared heartbeater behind instanceMutex and turns each tick of its timer into a
 * notification; mutex_ guards the timer and is taken second where both are held.
 */
#include "analytics/TallyHeartBeater.h"

#include "platform/dispatch/NotificationCenter.h"

namespace tally {

namespace {
std::mutex instanceMutex;
std::shared_ptr<TallyHeartBeater> shared;
} // namespace

std::shared_ptr<TallyHeartBeater> TallyHeartBeater::createAndStartInstance(pf::TimeInterval interval) {
    std::lock_guard lock(instanceMutex);
    if (!shared) {
        shared = std::make_shared<TallyHeartBeater>();
        shared->start(interval);
    }
    return shared;
}

std::shared_ptr<TallyHeartBeater> TallyHeartBeater::instance() {
    std::lock_guard lock(instanceMutex);
    return shared;
}

void TallyHeartBeater::cleanup() {
    // Declared before the lock, so it is released after it: if this was the last reference, the
    // destructor runs outside instanceMutex.
    std::shared_ptr<TallyHeartBeater> gone;
    std::lock_guard lock(instanceMutex);
    gone.swap(shared);
}

TallyHeartBeater::~TallyHeartBeater() {
    std::lock_guard lock(mutex_);
    if (timer_) timer_->invalidate();
}

void TallyHeartBeater::start(pf::TimeInterval interval) {
    // The callback captures nothing, so the timer does not keep the heartbeater alive.
    auto timer = pf::Timer::scheduled(interval, true, [](pf::Timer&) { heartBeat(); });
    std::lock_guard lock(mutex_);
    if (timer_) timer_->invalidate();
    timer_ = std::move(timer);
}

void TallyHeartBeater::heartBeat() { pf::NotificationCenter::defaultCenter().post(kHeartBeatNotification); }

} // namespace tally
