#pragma once
// What the kit's server clients say about the application: bundle facts, versions, the
// identification texts, the delivery mechanism and the icon. The facade owns one and hands
// it to its clients as their delegate. Asked on the clients' queues; the icon is found on
// first use and kept (one caller at a time: the controller's queue).

#include <memory>
#include <mutex>
#include <string>

#include "Faultline/FLAppIconController.h"
#include "Faultline/FLConversionTracking.h"
#include "Faultline/FLSettingsClient.h"
#include "platform/device/DeviceFacts.h"

namespace faultline {

class FLApplicationFacts final : public FLSettingsClientDelegate {
public:
    static constexpr const char* kSignedForDistributionKey = "FaultlineSignedForDistribution";

    // `conversionTracking` is null when the bundle leaves it off.
    FLApplicationFacts(std::string apiKey, std::string installIdentifier,
                       std::shared_ptr<FLConversionTracking> conversionTracking = nullptr);

    std::string APIKey() const override { return apiKey_; }
    std::string bundleId() const override;
    std::string applicationName() const override;
    std::string bundleVersion() const override;
    std::string shortBundleVersion() const override;
    pf::Dictionary identificationDictionary() const override;
    std::uint32_t deliveryMechanism() const override;
    bool contextIsReady() const override;
    // 4 while a debugger is attached, 32 with LD_PRELOAD set (this system's library insertion).
    std::uint32_t deviceState() const override;
    std::shared_ptr<const FLIcon> icon() override;
    // Both only with conversion tracking and the context ready.
    pf::Array eventArray() const override;
    void removeInstallEventKey() override;

    // Beta builds are offered only to a signed build that is not an extension.
    bool betaAllowed() const;

private:
    const std::string apiKey_;
    const std::string installIdentifier_;
    const std::shared_ptr<FLConversionTracking> conversionTracking_;
    // Copied at start: the clients ask from their queues, which may still run while the
    // process exits and the shared device is gone.
    const pf::DeviceFacts device_;
    std::mutex iconLock_;
    FLAppIconController iconController_;
};

} // namespace faultline
