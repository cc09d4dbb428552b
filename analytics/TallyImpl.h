#pragma once
// The one object through which every operation on the current session runs. It owns the
// serial queue "com.Tally.Analytics.Session": setters and recorders are queued and return
// at once (perform), getters and endSession wait on the queue for their answer. The upload
// path is made on the same queue, so session state, stored blocks and their index are only
// touched there. Call from outside the queue (the facade calls from the main thread).
//
// The platform offers applications no background tasks, so none is opened around a pause.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/TallyReportDelivery.h"
#include "analytics/TallySession.h"
#include "platform/dispatch/DispatchQueue.h"

namespace tally {

class TallyImpl final : public std::enable_shared_from_this<TallyImpl> {
public:
    static constexpr const char* kQueueLabel = "com.Tally.Analytics.Session";

    // Makes the upload path on the queue at the first set-up, for its key; by default the
    // data sender.
    using DeliveryMaker = std::function<std::shared_ptr<TallyReportDelivery>(const std::shared_ptr<pf::DispatchQueue>&,
                                                                             const std::string& apiKey)>;
    static void setDeliveryMaker(DeliveryMaker maker);

    // The runner, made on first call (one per process until cleanup()).
    static std::shared_ptr<TallyImpl> instance();
    // The runner if one exists.
    static std::shared_ptr<TallyImpl> existingInstance();
    // Returns once the work queued before it has run, then forgets the runner.
    static void cleanup();

    explicit TallyImpl(DeliveryMaker maker);
    TallyImpl(const TallyImpl&) = delete;
    TallyImpl& operator=(const TallyImpl&) = delete;

    // Archives a session still open and makes the new one for the key on the queue (a
    // null key leaves no session).
    void setupForApiKey(const std::optional<std::string>& apiKey);

    // Queued: runs `operation` on the current session when one exists then. A caller that
    // took the runner just before cleanup() may queue after it: the work then goes with
    // the runner.
    void perform(std::function<void(TallySession&)> operation);
    // Waits for `getter`'s answer on the queue; `fallback` without a session.
    template <class T>
    T answer(const std::function<T(const TallySession&)>& getter, T fallback = T{}) {
        T result = fallback;
        queue_->sync([&] {
            if (session_) result = getter(*session_);
        });
        return result;
    }

    void pauseSession() { perform([](TallySession& s) { s.pauseSession(); }); }
    void endSessionAsync() { perform([](TallySession& s) { s.endSession(); }); }
    // Returns after the session has ended.
    void endSession();

    std::string apiKey() const;
    const std::shared_ptr<pf::DispatchQueue>& queue() const { return queue_; }
    // The upload path, once made; read on the queue.
    std::shared_ptr<TallyReportDelivery> delivery() const { return delivery_; }

private:
    void setUpSession(const std::optional<std::string>& apiKey, const pf::Date& start);

    const std::shared_ptr<pf::DispatchQueue> queue_;
    const DeliveryMaker deliveryMaker_;
    // Both below change only on the queue.
    std::shared_ptr<TallyReportDelivery> delivery_;
    std::unique_ptr<TallySession> session_;
    mutable std::mutex mutex_;
    std::string apiKey_;
    pf::Date startTime_;
};

} // namespace tally
