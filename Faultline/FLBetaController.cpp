/*
 * Runs update checks and turns a found build into an alert. A check goes from checkForUpdate over
 * queue_ to the client, returns to queue_ to start the pause and store update_, then moves to the
 * main queue, where the alert is shown and its buttons are handled. Nothing is asked until
 * setSettings has run.
 */
#include "Faultline/FLBetaController.h"

#include <utility>

#include "Faultline/FLDebugLog.h"
#include "platform/device/UrlOpener.h"

namespace faultline {

std::shared_ptr<FLBetaController> FLBetaController::create(std::shared_ptr<FLBetaClient> client) {
    return std::make_shared<FLBetaController>(Key{}, std::move(client));
}

FLBetaController::FLBetaController(Key, std::shared_ptr<FLBetaClient> client)
    : client_(std::move(client)), queue_(pf::DispatchQueue::create(kQueueLabel)) {}

void FLBetaController::setSettings(const FLSettings& settings) {
    queue_->sync([&] {
        if (settings_) return;
        settings_ = settings;
        // Stored after settings_, with release: whoever sees true through hasSettings() also finds
        // the settings in place, so maybeGetUpdate may dereference them unchecked.
        hasSettings_.store(true, std::memory_order_release);
    });
}

bool FLBetaController::hasSettings() const { return hasSettings_.load(std::memory_order_acquire); }

bool FLBetaController::shouldGetUpdates() const { return hasSettings() && !checksSuspended(); }

void FLBetaController::checkForUpdate() {
    // The completion runs on queue_, where update_ may be read. It owns the controller, so a
    // request in flight or a waiting retry keeps the controller alive.
    maybeGetUpdate([self = shared_from_this()] { self->didGetUpdate(self->update_); });
}

void FLBetaController::maybeGetUpdate(std::function<void()> completion) {
    if (!shouldGetUpdates()) return;
    queue_->async([self = shared_from_this(), completion = std::move(completion)] {
        // While a retry waits, new checks end here. The retry clears the flag before calling in
        // again, or it would be dropped as well.
        if (self->retrying_) return;
        const auto endpoint = self->settings_->betaUpdateEndpoint();
        const double pause = static_cast<double>(self->settings_->betaUpdateSuspendDurationSecs());
        flDebugLog("[Faultline] Loading beta update");
        if (!endpoint) {
            flDebugLog("[Faultline] Failed to load beta update");
            return;
        }
        const std::weak_ptr<FLBetaController> weak = self;
        self->client_->getUpdateWithURL(*endpoint, [weak, completion, pause](std::optional<pf::Dictionary> dictionary,
                                                                            std::optional<pf::Error> error) {
            const auto self = weak.lock();
            if (!self) return;
            if (error || !dictionary) {
                flDebugLog("[Faultline] Failed to load beta update");
                // Set on every failure, so a retry that fails is followed by another after the
                // same delay.
                self->queue_->sync([&] { self->retrying_ = true; });
                self->queue_->after(kRetryDelay, [weak, completion] {
                    const auto again = weak.lock();
                    if (!again) return;
                    again->retrying_ = false;
                    again->maybeGetUpdate(completion);
                });
                // Logged once the retry is set, so that whoever reads it may count on it.
                flDebugLog("[Faultline] Beta update load scheduled (900)");
                return;
            }
            self->queue_->async([self, dictionary = std::move(*dictionary), completion, pause] {
                self->temporarilySuspendChecks(pause);
                self->retrying_ = false;
                flDebugLog("[Faultline] Beta update loaded");
                // An answer without a url string leaves update_ as it was: an earlier build that
                // was not cancelled is offered again by the completion.
                if (pf::Value(dictionary)["url"].asString()) self->update_ = FLBetaUpdate::initWithDictionary(dictionary);
                completion();
            });
        });
    });
}

// Checks can overlap, so each pause takes a number and only the newest one's timer ends it. With
// pauses of 3600 s begun at 0 s and 10 s, the first timer finds suspension_ at 2 instead of 1 and
// does nothing; the second resumes checks at 3610 s.
void FLBetaController::temporarilySuspendChecks(double seconds) {
    checksSuspended_.store(true, std::memory_order_release);
    pf::DispatchQueue::main()->async([self = shared_from_this(), seconds] {
        const std::uint64_t suspension = ++self->suspension_;
        const std::weak_ptr<FLBetaController> weak = self;
        pf::DispatchQueue::main()->after(seconds, [weak, suspension] {
            const auto again = weak.lock();
            if (again && again->suspension_ == suspension) again->checksSuspended_.store(false, std::memory_order_release);
        });
    });
}

void FLBetaController::didGetUpdate(const std::optional<FLBetaUpdate>& update) {
    if (!update || !update->url) return;
    pf::DispatchQueue::main()->async([self = shared_from_this(), update = *update] {
        // One offer on screen: one left from an earlier check would stay under this one with
        // buttons that no longer do anything.
        if (self->updateAvailableAlert_ && self->updateAvailableAlert_->isVisible()) {
            self->updateAvailableAlert_->dismissWithClickedButtonIndex(-1, false);
        }
        auto alert = std::make_shared<pf::AlertView>(update.promptTitle, update.promptMessage + "\n" + update.version,
                                                     self->weak_from_this(), update.cancelLabel,
                                                     std::vector<std::string>{update.installLabel});
        self->updateAvailableAlert_ = alert;
        self->offeredURL_ = update.url;
        alert->show();
    });
}

void FLBetaController::alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) {
    // A click from an alert that has been replaced is ignored, for offeredURL_ now belongs to the
    // newer one.
    if (&alert != updateAvailableAlert_.get()) return;
    if (buttonIndex == alert.cancelButtonIndex()) {
        // Cancel forgets the build on queue_, where update_ belongs; Install leaves it, so a later
        // check can offer it again.
        queue_->async([self = shared_from_this()] { self->update_.reset(); });
    } else if (offeredURL_ && offeredURL_->rfind("https://", 0) == 0) {
        // The server's URL is opened only over https.
        pf::UrlOpener::shared().openURL(*offeredURL_);
    } else {
        flDebugLog("[Faultline] Beta build URL refused: not https");
    }
    // Released last: alert refers to the object this pointer holds, and this may be its last
    // owner.
    updateAvailableAlert_.reset();
}

} // namespace faultline
