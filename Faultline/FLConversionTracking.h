#pragma once
// Install and activation events for install attribution, keyed by the advertising
// identifier and the application's store item number (the conversion identifier). They
// travel in the settings request's events header; an hourly timer keeps that request
// coming. The install token is kept under kInstallEventKey until the facade removes it
// once delivered, so the install event can only arise in the run that created the install
// UUID. Only built when the bundle switches conversion tracking on. Any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Faultline/FLContext.h"
#include "Faultline/FLUserDefaults.h"
#include "platform/device/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/values/Value.h"

namespace faultline {

struct FLConversionFacts {
    std::optional<std::string> advertisingIdentifier;
    std::uint64_t conversionIdentifier = 0;
    std::string bundleIdentifier;
    // This run created the install UUID.
    bool newInstall = false;
};

class FLConversionTracking final {
public:
    static constexpr const char* kInstallEventKey = "FaultlineInstallEventKey";
    static constexpr const char* kConversionTrackingKey = "FaultlineConversionTracking";
    static constexpr const char* kConversionIdKey = "FaultlineConversionId";
    static constexpr const char* kStoreMetadataFileName = "iTunesMetadata.plist";
    // This system's advertising identifier: a file in the home's preferences holding the
    // UUID text; without it ad tracking is off.
    static constexpr const char* kAdvertisingIdentifierFileName = "advertisingIdentifier";
    static constexpr const char* kInstall = "Install";
    static constexpr const char* kActivation = "Activation";
    static constexpr pf::TimeInterval kSettingsInterval = 3600;
    static constexpr const char* kQueueLabel = "com.faultline.context-queue";
    // Mixed into every token; any fixed text of this length serves, the service knows it.
    static constexpr std::string_view kSalt = "f4c1e8a2b7d03956e1a4c8f2d7b06359a1e4c7f2b8d05936e2a7c1f4d8b03695";

    // `context` must outlive this object; nothing is made while it is not ready.
    FLConversionTracking(const FLContext* context, FLConversionFacts facts, FLUserDefaults& defaults);
    ~FLConversionTracking();
    FLConversionTracking(const FLConversionTracking&) = delete;
    FLConversionTracking& operator=(const FLConversionTracking&) = delete;

    // Lower-case hex SHA-1 of advertising identifier, salt, conversion identifier and
    // event type; nothing without an advertising identifier or with conversion identifier 0.
    std::optional<std::string> tokenOfEventType(const std::string& type) const;
    // A new list each time: the install event (stored token, or one made now in a new
    // install) then the activation event, each only when it has a token.
    pf::Array eventArray();

    // Forgets the install token once the settings request has delivered it.
    void removeInstallEventKey();

    // The advertising identifier when ad tracking is on.
    static std::optional<std::string> advertisingIdentifier();
    // Whether the bundle switches conversion tracking on.
    static bool enabledInBundle(const pf::Bundle& bundle);
    // The store item number: "itemId" of the store's metadata file beside the bundle, else
    // the bundle's kConversionIdKey; 0 when neither is a number.
    static std::uint64_t conversionIdentifierOfBundle(const pf::Bundle& bundle);

    // Calls `loadSettings` on the context queue an hour after now, then an hour after each
    // call, by the clock at the time it runs.
    void startHourlyTimer(std::function<void()> loadSettings);
    const std::shared_ptr<pf::DispatchQueue>& queue() const { return queue_; }

private:
    pf::Dictionary event(const std::string& token, const char* type) const;

    const FLContext* const context_;
    const FLConversionFacts facts_;
    FLUserDefaults& defaults_;
    const std::shared_ptr<pf::DispatchQueue> queue_;
    std::shared_ptr<pf::DispatchSource> timer_;
};

} // namespace faultline
