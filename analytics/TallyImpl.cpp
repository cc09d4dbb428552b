/*
 * Routes session work onto one serial queue and manages the single runner that owns it.
 * setupForApiKey() queues setUpSession(), which makes the upload path and swaps sessions;
 * operations queued later through perform() therefore see the new session. Two locks serve callers
 * off the queue: the shared one guards the runner and the delivery maker, mutex_ guards the key
 * and start time.
 */
#include "analytics/TallyImpl.h"

#include "analytics/TallyAutoIncrement.h"
#include "analytics/TallyDataSender.h"
#include "platform/dispatch/Clock.h"

namespace tally {

namespace {
// Never destroyed: the runner's queue may still be at work while the process exits.
struct Shared {
    std::mutex mutex;
    std::shared_ptr<TallyImpl> runner;
    TallyImpl::DeliveryMaker deliveryMaker = [](const std::shared_ptr<pf::DispatchQueue>& queue,
                                                const std::string& apiKey) {
        return TallyDataSender::setupInstanceWithQueue(queue, apiKey);
    };
};

Shared& shared() {
    static Shared& instance = *new Shared;
    return instance;
}
} // namespace

void TallyImpl::setDeliveryMaker(DeliveryMaker maker) {
    std::lock_guard lock(shared().mutex);
    shared().deliveryMaker = std::move(maker);
}

std::shared_ptr<TallyImpl> TallyImpl::instance() {
    std::lock_guard lock(shared().mutex);
    // The runner takes its own copy of the maker, so setDeliveryMaker() affects only runners made
    // afterwards.
    if (!shared().runner) shared().runner = std::make_shared<TallyImpl>(shared().deliveryMaker);
    return shared().runner;
}

std::shared_ptr<TallyImpl> TallyImpl::existingInstance() {
    std::lock_guard lock(shared().mutex);
    return shared().runner;
}

void TallyImpl::cleanup() {
    std::shared_ptr<TallyImpl> runner;
    {
        std::lock_guard lock(shared().mutex);
        runner.swap(shared().runner);
    }
    // The local pointer keeps the runner alive, so work queued earlier can still lock its weak
    // pointer; the empty block waits behind that work. Waiting happens outside the shared lock, as
    // queued work may itself ask for instance().
    if (runner) runner->queue_->sync([] {});
}

TallyImpl::TallyImpl(DeliveryMaker maker)
    : queue_(pf::DispatchQueue::create(kQueueLabel)), deliveryMaker_(std::move(maker)) {}

void TallyImpl::setupForApiKey(const std::optional<std::string>& apiKey) {
    // Taken on the calling thread, so a busy queue does not shift the session's start.
    const pf::Date start = pf::Clock::now();
    {
        std::lock_guard lock(mutex_);
        apiKey_ = apiKey.value_or("");
        startTime_ = start;
    }
    queue_->async([weak = weak_from_this(), apiKey, start] {
        if (const auto self = weak.lock()) self->setUpSession(apiKey, start);
    });
}

// Runs on the queue. An open session is archived first; with a key it then supplies its successor,
// with a null key session_ becomes empty. Without an open session, a key makes a fresh one and a
// null key changes nothing here. The upload path is made before the session that receives it, and
// once made it stays for later keys.
void TallyImpl::setUpSession(const std::optional<std::string>& apiKey, const pf::Date& start) {
    TallyAutoIncrement::sharedInstance().resetAll();
    if (!delivery_ && deliveryMaker_ && apiKey) delivery_ = deliveryMaker_(queue_, *apiKey);
    std::unique_ptr<TallySession> next;
    if (session_) {
        session_->archiveSession();
        if (apiKey) next = session_->sessionWithNewEventsWithApiKey(*apiKey, start);
    } else if (apiKey) {
        next = TallySession::sessionWithApiKey(*apiKey, start, delivery_);
    } else {
        return;
    }
    // Replaced last, because the old session is still needed to build the next one.
    session_ = std::move(next);
}

void TallyImpl::perform(std::function<void(TallySession&)> operation) {
    queue_->async([weak = weak_from_this(), operation = std::move(operation)] {
        // The session is looked up when the block runs, not when it was queued.
        if (const auto self = weak.lock(); self && self->session_) operation(*self->session_);
    });
}

void TallyImpl::endSession() {
    queue_->sync([this] {
        if (session_) session_->endSession();
    });
}

std::string TallyImpl::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

} // namespace tally
