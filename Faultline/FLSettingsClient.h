#pragma once
// The kit's client of the reporting server: the settings request, the registration of the
// application and the upload of one crash session file; event logs go through the uploader
// it hands out. Each result is reduced to a dictionary and/or an error of kErrorDomain.
// Completions run where FLWebClient delivers (a global queue). Configured at start,
// read-only afterwards; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Faultline/FLClientBase.h"
#include "Faultline/FLEventLog/FLEventLogUploader.h"
#include "Faultline/FLIcon.h"
#include "platform/values/Error.h"

namespace faultline {

// What the settings client asks of the facade beyond the client base's facts.
class FLSettingsClientDelegate : public FLClientDelegate {
public:
    virtual std::string applicationName() const { return {}; }
    virtual std::string bundleVersion() const { return "0"; }
    virtual std::string shortBundleVersion() const { return "0.0"; }
    virtual std::string minimumSDKVersion() const { return "0.0.0"; }
    virtual std::string builtSDKVersion() const { return "0.0.0"; }
    virtual std::uint32_t deviceState() const { return 0; }
    // Whether the crash-capture context is set up.
    virtual bool contextIsReady() const { return false; }
    virtual pf::Array eventArray() const { return {}; }
    virtual void removeInstallEventKey() {}
    virtual std::shared_ptr<const FLIcon> icon() { return nullptr; }
};

class FLSettingsClient final : public FLClientBase {
public:
    static constexpr const char* kErrorDomain = "FLClientErrorDomain";
    enum ErrorCode : std::int64_t {
        kSettingsError = -1,
        kConfigureError = -2,
        kMissingURLError = -3,
        kUnreadableFileError = -4,
        kRejectedError = -5,
        kRetryableError = -6,
    };
    static constexpr const char* kInvalidSessionHeader = "X-FAULTLINE-INVALID-SESSION";
    // The largest crash file sent; a larger or irregular one is unreadable.
    static constexpr std::size_t kMaxReportFileBytes = 1048576;

    using SettingsCompletion = std::function<void(std::optional<pf::Dictionary>, std::optional<pf::Error>)>;
    using Completion = std::function<void(std::optional<pf::Error>)>;

    explicit FLSettingsClient(std::string url, const FLClientSettings& settings = {},
                              pf::HttpClient& http = pf::HttpClient::shared());

    void setDelegate(std::weak_ptr<FLSettingsClientDelegate> delegate);

    void loadSettingsWithCompletion(SettingsCompletion completion);
    void configureApplicationUsingURL(const std::optional<std::string>& url, bool asNewApp, Completion completion);
    void submitFLFileAtPath(const std::string& path, const std::optional<std::string>& url, bool asInvalid,
                            Completion completion);
    // The event-log upload on this client's web client and key, for the analytics controller.
    std::shared_ptr<FLEventLogUploader> eventLogUploader() const;

    // The wrapped event array for the settings request; nothing without events.
    std::optional<pf::Data> eventData() const;

    const std::map<std::string, std::string>& SDKKitVersions() const { return SDKKitVersions_; }
    void setSDKKitVersions(std::map<std::string, std::string> versions) { SDKKitVersions_ = std::move(versions); }

private:
    std::shared_ptr<FLSettingsClientDelegate> settingsDelegate() const { return settingsDelegate_.lock(); }
    void addRegistrationFields(FLWebRequest& request) const;
    std::string settingsPath() const;

    std::weak_ptr<FLSettingsClientDelegate> settingsDelegate_;
    std::map<std::string, std::string> SDKKitVersions_;
};

} // namespace faultline
