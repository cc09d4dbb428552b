// The analytics controller's maintenance run: a new fragment, then packaging, transmission,
// pruning and clean-up of the closed ones, on the maintenance queue.

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "Faultline/FLAnalyticsController.h"
#include "Faultline/FLEventLog/FLSessionFragmentMaintenance.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Log.h"

namespace fs = std::filesystem;

namespace faultline {
namespace {

// A step that succeeded passes no error and prints nothing, so the outcome of each step can be
// handed over without a check by the caller.
void logIfError(const char* what, const std::optional<pf::Error>& error) {
    if (error) pf::Log::write(pf::LogLevel::Debug, std::string("[Faultline] ") + what + " {" + error->localizedDescription() + "}");
}

// The error must stay a reference. Callers write errorUnless(step(&error), error), and the order
// in which arguments are evaluated is not fixed; through the reference the error is read here,
// after the step has filled it in. A copy could be taken before the step ran.
std::optional<pf::Error> errorUnless(bool done, const pf::Error& error) {
    if (done) return std::nullopt;
    return error;
}

} // namespace

// Each interval is eight times the one before, in seconds: waiting all six out takes 37449 s, a
// little over ten hours.
std::vector<pf::TimeInterval> FLAnalyticsController::retryIntervals() {
    static constexpr pf::TimeInterval kIntervals[] = {1, 8, 64, 512, 4096, 32768};
    return {std::begin(kIntervals), std::end(kIntervals)};
}

// What is left of the interval since the last run. With an interval of 3600 s, a run 1000 s ago
// gives 2600, and one 5000 s ago gives -1400, raised to 0, so the overdue run starts at once.
pf::TimeInterval FLAnalyticsController::initialMaintenanceDelay(pf::TimeInterval flushInterval,
                                                                pf::Date lastMaintenance, pf::Date now) {
    // A last run stored while the clock ran ahead would otherwise put the first one off by as much.
    return std::clamp(flushInterval - (now.sinceReferenceDate - lastMaintenance.sinceReferenceDate), 0.0,
                      std::max(0.0, flushInterval));
}

// With no date stored, or a value of another type, the present moment is stored as if a run had
// just ended. The first wait is then a full interval, and a relaunch goes on counting from that
// moment instead of starting the wait afresh.
pf::Date FLAnalyticsController::lastMaintenanceDate() {
    const pf::Value stored = defaults_.objectForKey(kLastMaintenanceDateKey);
    if (const pf::Date* date = stored.asDate()) return *date;
    const pf::Date now = pf::Clock::now();
    defaults_.setObject(now, kLastMaintenanceDateKey);
    defaults_.synchronize();
    return now;
}

// Replaces the timer by one built from the present settings, so a changed interval or switch takes
// effect when this is called again. The old timer goes first: with the feature off or an interval
// of 0, no timer remains.
void FLAnalyticsController::scheduleSessionMaintenance() {
    if (maintenanceTimer_) {
        maintenanceTimer_->cancel();
        maintenanceTimer_.reset();
    }
    const std::uint32_t interval = flushIntervalSecs_.load();
    if (!analyticsFeatureSwitchEnabled() || interval == 0) return;
    maintenanceTimer_ = pf::DispatchSource::makeTimerSource(maintenanceQueue_);
    // The controller owns the timer and the timer owns this handler, so a strong pointer here
    // would keep both alive for good.
    maintenanceTimer_->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->maintainSessionFragmentsIgnoringError();
    });
    maintenanceTimer_->setTimer(initialMaintenanceDelay(interval, lastMaintenanceDate(), pf::Clock::now()), interval);
    // A new dispatch source is suspended, so handler and times are set before the first event can
    // fire.
    maintenanceTimer_->resume();
}

void FLAnalyticsController::maintainSessionFragmentsIgnoringError() { maintainSessionFragments({}); }

void FLAnalyticsController::maintainSessionFragments(std::function<void()> completion) {
    // The strong pointer keeps the controller alive until the run has had its turn on the queue.
    maintenanceQueue_->async(
        [self = shared_from_this(), completion = std::move(completion)]() mutable { self->runMaintenance(std::move(completion)); });
}

void FLAnalyticsController::runMaintenance(std::function<void()> completion) {
    // Opening comes first so that the fragment in use until now counts as closed and can be
    // packaged in this same run. A failure here, as in the later steps, is logged and the run goes
    // on.
    logIfError("Unable to open new session fragment", runOpenNewSessionFragment());
    if (everyLogInOpenFragment_) {
        const FLSessionFragmentMaintenance files(repository_);
        pf::Error error;
        logIfError("Unable to package closed session fragments",
                   errorUnless(files.packageClosedSessionFragments(currentFragmentDirectory_, &error), error));
    } else {
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] Closed session fragments kept: a log queue is still on one");
    }
    // The rest of the run waits in this callback, as sending may end much later. It is also called
    // when nothing could be sent, so pruning and clean-up do not depend on a working transmission.
    transmitPackagedSessionFragments([self = shared_from_this(), completion = std::move(completion)](
                                         std::optional<pf::Error> transmitError) {
        logIfError("Unable to transmit packaged session fragments", transmitError);
        const FLSessionFragmentMaintenance files(self->repository_);
        pf::Error error;
        // Pruning follows transmission, so fragments sent and deleted no longer count against the
        // limit, and it waits for settings to supply that limit. The log queue condition is read
        // again because it may have changed while files were being sent.
        if (self->haveSettings_.load() && self->everyLogInOpenFragment_) {
            logIfError("Unable to prune session fragment log files",
                       errorUnless(files.pruneSessionFragmentLogFiles(self->currentFragmentDirectory_,
                                                                      self->maxPendingSendFileCount_.load(), &error),
                                   error));
        }
        if (self->everyLogInOpenFragment_) {
            logIfError("Unable to clean up session repository",
                       errorUnless(self->repository_.cleanUpEventLogRepositoryIgnoringSessionFragmentDirectory(
                                       self->currentFragmentDirectory_, &error),
                                   error));
        }
        // Stored even after failed steps; the next launch measures its first delay from here.
        self->defaults_.setObject(pf::Clock::now(), kLastMaintenanceDateKey);
        self->defaults_.synchronize();
        if (completion) completion();
    });
}

void FLAnalyticsController::transmitPackagedSessionFragments(Completion completion) {
    if (!analyticsURL_ || !submitEventLogFiles_) {
        completion(pf::Error(kErrorDomain, kNoAnalyticsURLError));
        return;
    }
    // The list exists exactly while a transmission is walking through it, so it also serves as the
    // busy mark. The early returns below leave it unset, and a later run can try again.
    if (sessionFragmentsToTransmit_) {
        completion(pf::Error(kErrorDomain, kTransmissionUnderWayError));
        return;
    }
    pf::Log::write(pf::LogLevel::Debug, "[Faultline] Transmitting packaged session fragments to URL: " + *analyticsURL_);
    pf::Error error;
    const auto sessions = repository_.sessionDirectoriesForStateName(FLEventLogSessionRepository::kPackagedState, &error);
    if (!sessions) {
        completion(error);
        return;
    }
    std::deque<std::string> fragments;
    for (const auto& session : *sessions) {
        const auto found = repository_.sessionFragmentDirectoriesForSessionDirectory(session, &error);
        if (!found) {
            completion(error);
            return;
        }
        // A prep directory is a packaging that failed half-way: its streams may be cut short.
        std::copy_if(found->begin(), found->end(), std::back_inserter(fragments),
                     [](const std::string& fragment) { return !FLEventLogSessionRepository::isPrepDirectory(fragment); });
    }
    sessionFragmentsToTransmit_ = std::move(fragments);
    transmitNextPackagedSessionFragment(std::move(completion));
}

void FLAnalyticsController::transmitNextPackagedSessionFragment(Completion completion) {
    // The list is dropped before the completion is called, so the completion already finds the
    // transmission over. An empty list at the start ends the same way, without an error.
    if (sessionFragmentsToTransmit_->empty()) {
        sessionFragmentsToTransmit_.reset();
        completion(std::nullopt);
        return;
    }
    const std::string fragment = sessionFragmentsToTransmit_->front();
    auto sent = [self = shared_from_this(), fragment, completion](std::optional<pf::Error> error) mutable {
        // Going back through the queue keeps changes to the list on one queue, and lets a row of
        // unreadable fragments be passed over without ever deeper recursion.
        self->maintenanceQueue_->async([self, fragment, error, completion = std::move(completion)]() mutable {
            pf::Error removal;
            // Only a fragment sent without error is deleted. A failed one stays on disk for a
            // later run but leaves the list, so it does not hold up those behind it.
            if (!error && !self->repository_.removeSessionFragmentDirectory(fragment, &removal)) {
                pf::Log::write(pf::LogLevel::Debug, "[Faultline] Unable to delete session fragment directory \"" +
                                                        fragment + "\" {" + removal.localizedDescription() + "}");
            }
            self->sessionFragmentsToTransmit_->pop_front();
            self->transmitNextPackagedSessionFragment(std::move(completion));
        });
    };
    pf::Error error;
    const auto files = repository_.logFilesForSessionFragmentDirectory(fragment, &error);
    if (!files) {
        // Unlistable files count as a failed send of this fragment alone.
        sent(error);
        return;
    }
    submitEventLogFiles_(*files, analyticsURL_, retryIntervals(), maintenanceQueue_, std::move(sent));
}

} // namespace faultline
