/*
 * Builds requests from what a weakly held delegate reports at that moment, hands them to the web
 * client the base class owns, and turns each answer into a completion call. The delegate is locked
 * anew for each use, so a vanished one yields empty or default values instead of a crash. Response
 * handlers capture only what they need and not the client itself. Registration and upload take
 * their target URL from the caller, whereas the settings request builds its own path. Set the
 * delegate before the first request, since identity and key come from it.
 */
#include "Faultline/FLSettingsClient.h"

#include <filesystem>

#include "Faultline/FLDebugLog.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Crypto.h"
#include "platform/values/Log.h"

namespace faultline {
namespace {

pf::Error clientError(std::int64_t code) { return pf::Error(FLSettingsClient::kErrorDomain, code); }

// Binary data has to travel as text inside a header value; each byte becomes two hex characters,
// doubling the length.
std::string lowerHex(const pf::Data& data) { return pf::hexString(pf::ByteView(data)); }

std::string errorText(const std::optional<pf::Error>& error) {
    return error ? error->localizedDescription() : std::string("(null)");
}

// The upload answers: a transport error as it came, a 4xx a rejection, else success or a
// failure worth retrying. The status decides whatever the body: an accepted report whose
// body did not read would otherwise be sent again, and a refused one retried for good.
// A 401 or 407 that asks for credentials is a refusal as well: none are ever given.
std::optional<pf::Error> uploadResult(const FLWebResponse& response) {
    // Domain and code are compared together, because the same number in another domain means a
    // different error.
    if (response.error && response.error->domain() == FLWebClient::kErrorDomain &&
        response.error->code() == FLWebClient::kAuthenticationChallengeError) {
        return clientError(FLSettingsClient::kRejectedError);
    }
    if (auto failed = response.errorBesidesBody()) return failed;
    if (response.statusCode >= 400 && response.statusCode <= 499) return clientError(FLSettingsClient::kRejectedError);
    if (response.statusCode >= 200 && response.statusCode <= 299) return std::nullopt;
    // What remains is neither 2xx nor 4xx: 503 or 302 ends here as -6, while 404 gave -5 and 201
    // gave success above.
    return clientError(FLSettingsClient::kRetryableError);
}

} // namespace

FLSettingsClient::FLSettingsClient(std::string url, const FLClientSettings& settings, pf::HttpClient& http)
    : FLClientBase(std::move(url), settings, http) {
    webClient()->addValue("application/x-plist", "Accept");
}

// The base keeps its own pointer for the facts it needs and this class a second one of the derived
// type. The base is served first, as the move afterwards empties the parameter.
void FLSettingsClient::setDelegate(std::weak_ptr<FLSettingsClientDelegate> delegate) {
    FLClientBase::setDelegate(delegate);
    settingsDelegate_ = std::move(delegate);
}

// Returns nothing for an empty array as well as for a missing delegate, so the caller leaves the
// header out rather than sending an empty one.
std::optional<pf::Data> FLSettingsClient::eventData() const {
    const auto delegate = settingsDelegate();
    const pf::Array events = delegate ? delegate->eventArray() : pf::Array{};
    if (events.empty()) return std::nullopt;
    pf::Log::write(pf::LogLevel::Info, "[CT] events " + std::to_string(events.size()) + ".");
    return headerDataForArray(events);
}

std::string FLSettingsClient::settingsPath() const {
    const auto delegate = settingsDelegate();
    const std::string bundleId = delegate ? delegate->bundleId() : std::string();
    std::string path = "/spi/v2/platforms/ios/apps/" + FLWebClient::escapeURLString(bundleId) + "/settings";
    // This parameter is present even without a delegate (as 0), which is why every later, optional
    // one can start with an ampersand. Build 7 with short version 12 gives
    // ?build_version=7&display_version=12, followed by the instance if known, the source and the
    // icon hash.
    path += "?build_version=" + FLWebClient::escapeURLString(delegate ? delegate->bundleVersion() : "0");
    const std::string shortVersion = delegate ? delegate->shortBundleVersion() : std::string();
    if (!shortVersion.empty()) path += "&display_version=" + FLWebClient::escapeURLString(shortVersion);
    const std::string instance = instanceIdentifier();
    if (!instance.empty()) path += "&instance=" + FLWebClient::escapeURLString(instance);
    path += "&source=" + sourceString();
    if (const auto icon = delegate ? delegate->icon() : nullptr) path += "&icon_hash=" + icon->dataHash();
    return path;
}

void FLSettingsClient::loadSettingsWithCompletion(SettingsCompletion completion) {
    const auto delegate = settingsDelegate();
    auto request = FLWebRequest::requestWithMethod("GET", settingsPath());
    flDebugLog("[Faultline] Settings url string: '" + webClient()->URL() + request->path() + "'");
    // Remembered for the response handler too: a context that becomes ready while the request is
    // under way must not count, as its events were not in this request.
    const bool contextReady = delegate && delegate->contextIsReady();
    if (contextReady) {
        if (const auto events = eventData()) {
            flDebugLog("[Faultline] header data added.");
            request->addValue(lowerHex(*events), "X-FAULTLINE-E");
        }
    }
    // Independent of the context's state, unlike the events above.
    if (const auto identification = identificationData()) request->addValue(lowerHex(*identification), "X-FAULTLINE-D");
    request->addValue(std::to_string(delegate ? delegate->deviceState() : 0), "X-FAULTLINE-DEVICE-STATE");
    request->addValue(delegate ? delegate->APIKey() : std::string(), "X-FAULTLINE-API-KEY");
    // A weak copy, so that a pending request does not keep the delegate alive.
    const std::weak_ptr<FLSettingsClientDelegate> weakDelegate = settingsDelegate_;
    webClient()->startRequest(request, [weakDelegate, contextReady, completion = std::move(completion)](
                                           const FLWebResponse& response) {
        flDebugLog("[Faultline] Settings response: {status: " + std::to_string(response.statusCode) +
                   ", error: " + errorText(response.error) + "}");
        // Any error counts here, an unreadable body included, because the body is the result;
        // registration and upload ignore body errors.
        if (response.error) return completion(std::nullopt, response.error);
        const auto* body = response.body ? response.body->asDictionary() : nullptr;
        // A successful status with a missing body, or one that is not a dictionary, is still
        // kSettingsError.
        if (!response.wasSuccessful() || !body) return completion(std::nullopt, clientError(kSettingsError));
        if (contextReady) {
            // Reached only after a usable answer, so a failed request leaves the key in place for
            // the next attempt.
            if (const auto delegate = weakDelegate.lock()) delegate->removeInstallEventKey();
        }
        flDebugLog("[Faultline] Settings body received");
        completion(*body, std::nullopt);
    });
}

// Fills the form for both a new application and an update. Without a delegate it adds nothing.
void FLSettingsClient::addRegistrationFields(FLWebRequest& request) const {
    const auto delegate = settingsDelegate();
    if (!delegate) return;
    request.addValueForFormField(delegate->bundleId(), "app[identifier]");
    request.addValueForFormField(instanceIdentifier(), "app[instance_identifier]");
    request.addValueForFormField(delegate->applicationName(), "app[name]");
    request.addValueForFormField(delegate->bundleVersion(), "app[build_version]");
    request.addValueForFormField(delegate->shortBundleVersion(), "app[display_version]");
    request.addValueForFormField(sourceString(), "app[source]");
    request.addValueForFormField(delegate->minimumSDKVersion(), "app[minimum_sdk_version]");
    request.addValueForFormField(delegate->builtSDKVersion(), "app[built_sdk_version]");
    for (const auto& [kit, version] : SDKKitVersions_) {
        // The kit's name becomes part of the field name: kit Core at version 3 is sent as
        // app[build][libraries][Core] with the value 3.
        request.addValueForFormField(version, "app[build][libraries][" + kit + "]");
    }
    // The field names are the same for each slice, so only their order ties a uuid to its arch.
    // Keep the two calls adjacent.
    for (const auto& [arch, uuid] : delegate->executableSlices()) {
        request.addValueForFormField(arch, "app[slices][][arch]");
        request.addValueForFormField(uuid, "app[slices][][uuid]");
    }
    if (const auto icon = delegate->icon()) {
        request.addValueForFormField(icon->dataHash(), "app[icon][hash]");
        request.addValueForFormField(icon->prerendered() ? "true" : "false", "app[icon][prerendered]");
        // The cast makes to_string write digits only: a floating-point 57 would otherwise become
        // 57.000000.
        request.addValueForFormField(std::to_string(static_cast<unsigned long>(icon->width())), "app[icon][width]");
        request.addValueForFormField(std::to_string(static_cast<unsigned long>(icon->height())), "app[icon][height]");
        request.addData(icon->data(), "image/png", "icon.png", "app[icon][data]");
    }
}

void FLSettingsClient::configureApplicationUsingURL(const std::optional<std::string>& url, bool asNewApp,
                                                    Completion completion) {
    if (!url) {
        flDebugLog("[Faultline] [Client] configure URL invalid");
        // This completion runs on the calling thread before the method returns, unlike those that
        // follow an answer. Callers must be ready for both.
        return completion(clientError(kMissingURLError));
    }
    // The path stays empty because the full URL is set on the next line.
    auto request = FLWebRequest::requestWithMethod(asNewApp ? "POST" : "PUT", "");
    request->setURL(*url);
    addRegistrationFields(*request);
    const auto delegate = settingsDelegate();
    request->addValue(delegate ? delegate->APIKey() : std::string(), "X-FAULTLINE-API-KEY");
    webClient()->startRequest(request, [completion = std::move(completion)](const FLWebResponse& response) {
        // Nothing reads the answer's body: one that does not read would have a registration
        // the server took sent again every minute.
        const auto failed = response.errorBesidesBody();
        if (!failed && response.statusCode >= 200 && response.statusCode <= 299) return completion(std::nullopt);
        // A transport error is passed on as it came; any status outside 2xx, redirects included,
        // becomes kConfigureError.
        completion(failed ? failed : clientError(kConfigureError));
    });
}

void FLSettingsClient::submitFLFileAtPath(const std::string& path, const std::optional<std::string>& url,
                                          bool asInvalid, Completion completion) {
    if (!url) {
        flDebugLog("[Faultline] [Client] submission URL invalid");
        return completion(clientError(kMissingURLError));
    }
    // The caller measured the file, but it may have grown or been replaced since.
    const auto bytes = pf::FileUtil::readRegularFile(path, kMaxReportFileBytes);
    // Missing, irregular and oversized files (above 1048576 bytes) all end here, and the
    // completion again runs before the method returns.
    if (!bytes) {
        flDebugLog("[Faultline] [Client] Could not read data from " + path);
        return completion(clientError(kUnreadableFileError));
    }
    auto request = FLWebRequest::requestWithMethod("POST", "");
    request->setURL(*url);
    // The header is absent for an ordinary session rather than sent with another value.
    if (asInvalid) request->addValue("1", kInvalidSessionHeader);
    const auto delegate = settingsDelegate();
    request->addValue(delegate ? delegate->APIKey() : std::string(), "X-FAULTLINE-API-KEY");
    const std::filesystem::path file(path);
    // The identifier is the file name without its last extension: a file 3f9a.bin is reported as
    // 3f9a, while the attached part keeps the full name.
    request->addValueForFormField(file.stem().string(), "report[identifier]");
    request->addData(*bytes, "application/octet-stream", file.filename().string(), "report[file]");
    // The name is copied into the handler because the local path object is gone by the time the
    // answer arrives.
    webClient()->startRequest(request, [name = file.filename().string(),
                                        completion = std::move(completion)](const FLWebResponse& response) {
        flDebugLog("[Faultline] Submission response: {status: " + std::to_string(response.statusCode) +
                   ", error: " + errorText(response.error) + "}");
        // The request id serves the log alone and has no influence on the result.
        const auto requestId = response.responseHeaders.value("X-Request-Id");
        flDebugLog("[Faultline] Submitted crash report with file name: \"" + name +
                   "\", request-id: " + requestId.value_or("<none received>"));
        completion(uploadResult(response));
    });
}

// The key is read once, here, and is empty when the delegate is gone; a later change of key needs
// a new uploader.
std::shared_ptr<FLEventLogUploader> FLSettingsClient::eventLogUploader() const {
    const auto delegate = settingsDelegate();
    return std::make_shared<FLEventLogUploader>(webClient(), delegate ? delegate->APIKey() : std::string());
}

} // namespace faultline
