#pragma once
// The SDK's per-device, per-pen-model tuning: band configuration for the point corrector, the
// pen's radio settings and the screen density, from the configuration document compiled in,
// cached in the caches directory and refreshed from the configuration service.
//
// The service's base URL is the bundle's "PellmarkSDKConfigurationURL" (https only) and the
// event service must be https on "PellmarkConnectionsHost", so tests and the demonstration
// point the SDK at local servers. Every document is checked before it is applied
// (QuillConfigurationDocument). The entry list and URL table are one immutable snapshot,
// replaced as a whole on the main queue and read from any queue (the radio's among them).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/HttpClient.h"
#include "platform/values/Value.h"

namespace quill {

class QuillWebBasedConfiguration final : public std::enable_shared_from_this<QuillWebBasedConfiguration> {
public:
    static constexpr const char* kConfigurationFileName = "PellmarkQuillBandConfiguration.json";
    static constexpr const char* kLastModifiedFileName = "PellmarkQuillBandConfigurationLastModified.txt";
    static constexpr const char* kServiceURLInfoKey = "PellmarkSDKConfigurationURL";
    static constexpr const char* kConnectionsHostInfoKey = "PellmarkConnectionsHost";
    static constexpr const char* kDefaultServiceURL = "https://sdk.pellmark.net";
    static constexpr double kDefaultPointsPerInch = 131.958;

    // The URL table of the document applied; nothing when it had none.
    using SuccessBlock = std::function<void(const std::optional<pf::Dictionary>& urls)>;

    static std::shared_ptr<QuillWebBasedConfiguration> shared();
    explicit QuillWebBasedConfiguration(pf::HttpClient& http = pf::HttpClient::shared());

    // Starts one refresh on "configuration-update-queue" and returns at once; `success` runs
    // exactly once, on the main queue, whatever happens.
    void updateConfiguration(const std::string& deviceModel, const std::string& sdkVersion, SuccessBlock success);

    // The document to use from the cache file at `path`, creating or replacing the file with
    // the compiled-in document when it is missing or older. Never nil. `readFromFile`, when
    // given, tells whether the file held a usable document.
    static pf::Value loadConfigurationDataFromFile(const std::string& path, bool* readFromFile = nullptr);
    static void writeInternalConfiguration(const std::string& path);
    static pf::Value internalBandConfigurationDictionary();

    pf::Value configurationEntryForQuillModel(std::uint32_t model, const std::string& platform);
    pf::Value settingWithKey(const std::string& key, const pf::Value& defaultValue, std::uint32_t model,
                             const std::string& platform);
    // Nil when no entry serves the pair.
    pf::Value bandConfigurationForQuillModel(std::uint32_t model, const std::string& platform);
    std::uint32_t transmitterPowerForQuillModel(std::uint32_t model, const std::string& platform);
    std::uint32_t secondTransmitterEnabledForQuillModel(std::uint32_t model, const std::string& platform);
    std::uint32_t receiverGainForQuillModel(std::uint32_t model, const std::string& platform);
    double pointsPerInchForPlatform(const std::string& platform);
    // The URL table of the document last applied; nothing before the first refresh.
    std::optional<pf::Dictionary> urls() const;

    // The bundle's facts, with their defaults.
    static std::string serviceURL();
    static std::string connectionsHost();

private:
    struct Snapshot {
        std::optional<pf::Array> entries;
        std::optional<pf::Dictionary> urls;
    };

    void refresh(const std::string& deviceModel, const std::string& sdkVersion, SuccessBlock success);
    void finishRefresh(const pf::Value& cached, std::uint64_t cachedVersion, const std::optional<pf::HttpResponse>& response,
                       const std::optional<pf::Error>& error, const SuccessBlock& success);
    void apply(const pf::Value& document, const SuccessBlock& success);
    std::shared_ptr<const Snapshot> entriesSnapshot();
    std::shared_ptr<const Snapshot> currentSnapshot() const;

    pf::HttpClient& http_;
    // Swapped under a lock, not through std::atomic<std::shared_ptr>: GCC 12's load() drops its
    // lock bit with a relaxed store, so nothing orders a reader's copy before the next swap.
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const Snapshot> snapshot_ = std::make_shared<const Snapshot>();  // under snapshotMutex_
};

}  // namespace quill
