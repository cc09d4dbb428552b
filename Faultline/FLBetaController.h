#pragma once
// When to ask for a newer test build and how to offer it. Checks run on the serial queue
// kQueueLabel; a successful check pauses further checks for the settings' suspend duration
// (a main-queue timer); a failed one is retried once after 900 s, new checks being dropped
// meanwhile. The offer's alert lives on the main queue; Install opens the build's URL only
// when it is https. The settings are those of the first load, kept for the process. The
// controller shares its client: a check in flight, or a retry waiting, may outlive whoever made
// them.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "Faultline/FLBetaClient.h"
#include "Faultline/FLBetaUpdate.h"
#include "Faultline/FLSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/AlertView.h"

namespace faultline {

class FLBetaController final : public std::enable_shared_from_this<FLBetaController>, public pf::AlertViewDelegate {
    struct Key {};

public:
    static constexpr const char* kQueueLabel = "com.faultline.beta";
    static constexpr double kRetryDelay = 900;

    static std::shared_ptr<FLBetaController> create(std::shared_ptr<FLBetaClient> client);
    FLBetaController(Key, std::shared_ptr<FLBetaClient> client);

    // The first settings only; later ones are ignored.
    void setSettings(const FLSettings& settings);
    bool hasSettings() const;
    void checkForUpdate();
    void applicationWillEnterForeground() { checkForUpdate(); }
    bool checksSuspended() const { return checksSuspended_.load(std::memory_order_acquire); }

    void alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) override;

private:
    bool shouldGetUpdates() const;
    void maybeGetUpdate(std::function<void()> completion);
    void temporarilySuspendChecks(double seconds);
    void didGetUpdate(const std::optional<FLBetaUpdate>& update);

    const std::shared_ptr<FLBetaClient> client_;
    const std::shared_ptr<pf::DispatchQueue> queue_;
    std::atomic<bool> hasSettings_{false};
    std::atomic<bool> checksSuspended_{false};
    // Below: on queue_ only (settings_ is set once, before hasSettings_).
    std::optional<FLSettings> settings_;
    std::optional<FLBetaUpdate> update_;
    bool retrying_ = false;
    // Main queue only.
    std::shared_ptr<pf::AlertView> updateAvailableAlert_;
    std::optional<std::string> offeredURL_;
    std::uint64_t suspension_ = 0;
};

} // namespace faultline
