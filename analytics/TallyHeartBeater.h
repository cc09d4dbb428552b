#pragma once
// A repeating timer that posts kHeartBeatNotification (no object) every interval on the run
// loop that started it. The facade's start-up makes the one heartbeater, on the main thread,
// and it beats for the rest of the process; nothing in the app listens, the beat is offered
// to whoever does. Destroying a heartbeater stops its timer.

#include <memory>
#include <mutex>

#include "platform/dispatch/Timer.h"

namespace tally {

class TallyHeartBeater final {
public:
    static constexpr const char* kHeartBeatNotification = "TallyHeartBeatNotification";

    // Makes and starts the one heartbeater on the calling thread's run loop; later calls only
    // answer it.
    static std::shared_ptr<TallyHeartBeater> createAndStartInstance(pf::TimeInterval interval);
    static std::shared_ptr<TallyHeartBeater> instance();
    // Stops and forgets it (for tests that need a fresh beat).
    static void cleanup();

    TallyHeartBeater() = default;
    ~TallyHeartBeater();
    TallyHeartBeater(const TallyHeartBeater&) = delete;
    TallyHeartBeater& operator=(const TallyHeartBeater&) = delete;

    void start(pf::TimeInterval interval);
    static void heartBeat();

private:
    std::mutex mutex_;
    std::shared_ptr<pf::Timer> timer_;
};

} // namespace tally
