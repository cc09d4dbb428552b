/*
 * Supplies per-model settings and service URLs from a JSON document that is compiled in, cached on
 * disk or downloaded. updateConfiguration queues a refresh, which loads the cached document and
 * asks the service for a newer one; finishRefresh then picks one of the two on the main queue, and
 * apply publishes it as a snapshot. Readers copy the snapshot pointer under snapshotMutex_ and
 * search without the lock, so a published snapshot must not be changed, only replaced. The cached
 * document and the stored Last-Modified value belong together, and the order of writes keeps them
 * matched.
 */
#include "quill/QuillWebBasedConfiguration.h"

#include <cctype>

#include "platform/device/Bundle.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Json.h"
#include "platform/values/Log.h"
#include "quill/QuillConfigurationDocument.h"
#include "quill/QuillInternalConfiguration.h"
#include "quill/QuillSDKConfigurationRequest.h"

namespace quill {

namespace {

// Bounds both the header value accepted from the service and the file read back; a date in the
// usual HTTP form takes 29 bytes.
constexpr std::size_t kMaxLastModifiedBytes = 128;
// pointsPerInchForPlatform takes no model, so it reads the setting from the entry that lists this
// one.
constexpr std::uint32_t kPointsPerInchModel = 3;

void log(const std::string& text) { pf::Log::write(pf::LogLevel::Info, "QuillTouchSDK: " + text); }

// Refreshes run one at a time on one queue that lives as long as the process, so that no
// refresh ever has to tear down the queue it runs on.
pf::OperationQueue& updateQueue() {
    static auto* queue = new pf::OperationQueue("configuration-update-queue");
    return *queue;
}

std::string cachePath(const char* name) { return pf::Directories::cachesDirectory() + "/" + name; }

// A header value written back verbatim into the next request: printable and short.
std::optional<std::string> usableLastModified(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->size() > kMaxLastModifiedBytes) return std::nullopt;
    // A line break inside the value would end the header early in the next request, so one byte
    // outside 0x20 to 0x7E rejects the whole value.
    for (unsigned char c : *value) {
        if (c < 0x20 || c > 0x7E) return std::nullopt;
    }
    return value;
}

std::optional<std::string> readLastModified() {
    const auto data = pf::FileUtil::readRegularFile(cachePath(QuillWebBasedConfiguration::kLastModifiedFileName),
                                                    kMaxLastModifiedBytes);
    if (!data) return std::nullopt;
    // Checked again on reading, since the file may have changed on disk after it was written.
    return usableLastModified(pf::stringFromData(*data));
}

void writeLastModified(const std::optional<std::string>& value) {
    const std::string path = cachePath(QuillWebBasedConfiguration::kLastModifiedFileName);
    // A value that cannot be used removes the stored one, so the next request goes out without a
    // date instead of with an outdated one.
    if (const auto usable = usableLastModified(value)) {
        pf::FileUtil::writeAtomically(path, pf::dataFromString(*usable));
    } else if (pf::FileUtil::fileExists(path)) {
        pf::FileUtil::removeItem(path);
    }
}

// A key that is absent, not text or empty gives the fallback.
std::string infoString(const char* key, const char* fallback) {
    const auto* text = pf::Bundle::mainBundle()->objectForInfoDictionaryKey(key).asString();
    return text && !text->empty() ? *text : fallback;
}

// Negative numbers and values that are not integers give nothing, which leaves the choice of a
// default to the caller.
std::optional<std::uint32_t> unsignedValue(const pf::Value& value) {
    if (const auto* i = value.asInteger(); i && *i >= 0) return static_cast<std::uint32_t>(*i);
    return std::nullopt;
}

}  // namespace

std::shared_ptr<QuillWebBasedConfiguration> QuillWebBasedConfiguration::shared() {
    // Has to be owned by a shared_ptr, because updateConfiguration and refresh call
    // shared_from_this.
    static const auto configuration = std::make_shared<QuillWebBasedConfiguration>();
    return configuration;
}

QuillWebBasedConfiguration::QuillWebBasedConfiguration(pf::HttpClient& http) : http_(http) {}

std::string QuillWebBasedConfiguration::serviceURL() { return infoString(kServiceURLInfoKey, kDefaultServiceURL); }

std::string QuillWebBasedConfiguration::connectionsHost() {
    return infoString(kConnectionsHostInfoKey, kQuillConnectionsHost);
}

// Parses the compiled-in text anew on each call. If that fails the result is an empty dictionary,
// so callers can still look up keys and find nothing.
pf::Value QuillWebBasedConfiguration::internalBandConfigurationDictionary() {
    pf::Error error;
    auto document = pf::Json::parse(kQuillInternalConfigurationText, &error);
    if (!document) {
        log("error processing internal configuration data: " + error.localizedDescription());
        return pf::Value(pf::Dictionary{});
    }
    return *document;
}

// Failures are only logged: the callers return the compiled-in document from memory and do not
// depend on the file.
void QuillWebBasedConfiguration::writeInternalConfiguration(const std::string& path) {
    pf::Error error;
    const auto text = pf::Json::serialize(internalBandConfigurationDictionary(), &error);
    if (!text) {
        log("Unable to cache internal configuration data to file " + error.localizedDescription());
        return;
    }
    if (!pf::FileUtil::writeAtomically(path, pf::dataFromString(*text), 0600, &error)) {
        log("Unable to write internal configuration data to cache " + error.localizedDescription());
    }
}

// Returns the cached document if it is valid and not older than the compiled-in one, and the
// compiled-in one otherwise. A missing or older file is rewritten; a damaged one is left in place
// and reported through readFromFile, which makes the next request unconditional.
pf::Value QuillWebBasedConfiguration::loadConfigurationDataFromFile(const std::string& path, bool* readFromFile) {
    if (readFromFile) *readFromFile = false;
    if (!pf::FileUtil::fileExists(path)) {
        writeInternalConfiguration(path);
        return internalBandConfigurationDictionary();
    }
    std::optional<pf::Value> document;
    pf::Error error;
    if (const auto data = pf::FileUtil::readRegularFile(path, QuillConfigurationDocument::kMaxDocumentBytes, &error)) {
        document = pf::Json::parse(pf::stringFromData(*data), &error);
    }
    if (!document) {
        log("error loading configuration data: " + error.localizedDescription());
    } else if (const auto fault = QuillConfigurationDocument::fault(*document, connectionsHost())) {
        log("error loading configuration data: " + *fault);
        document.reset();
    }
    // Set before the versions are compared: a valid but older document still matches the stored
    // date. A 304 then means the service has nothing newer than that document, and the compiled-in
    // one rightly stays.
    if (readFromFile) *readFromFile = document.has_value();
    const pf::Value internal = internalBandConfigurationDictionary();
    // Happens when an updated app ships a newer document than the one cached: cached 4 against
    // compiled-in 5 is replaced, while 5 against 5 keeps the cached one.
    if (document && QuillConfigurationDocument::version(*document) < QuillConfigurationDocument::version(internal)) {
        log("internal configuration is newer than cached values, replacing");
        writeInternalConfiguration(path);
        return internal;
    }
    if (!document) {
        log("falling back on internal configuration data");
        return internal;
    }
    return *document;
}

void QuillWebBasedConfiguration::updateConfiguration(const std::string& deviceModel, const std::string& sdkVersion,
                                                     SuccessBlock success) {
    // The file work runs on the queue, away from the caller's thread. The captured self keeps the
    // configuration alive until then, and mutable allows success to be moved on instead of copied.
    updateQueue().addOperationWithBlock(
        [self = shared_from_this(), deviceModel, sdkVersion, success = std::move(success)]() mutable {
            self->refresh(deviceModel, sdkVersion, std::move(success));
        });
}

namespace {

// What one request gathers on the main queue until it ends.
struct Download {
    std::optional<pf::HttpResponse> response;
    pf::Data body;
};

}  // namespace

// Runs on the update queue up to the start of the request. Each way out ends in finishRefresh on
// the main queue, with the cached document and its version carried along, so the file is not read
// a second time.
void QuillWebBasedConfiguration::refresh(const std::string& deviceModel, const std::string& sdkVersion,
                                         SuccessBlock success) {
    bool cacheRead = false;
    const pf::Value cached = loadConfigurationDataFromFile(cachePath(kConfigurationFileName), &cacheRead);
    const std::uint64_t cachedVersion = QuillConfigurationDocument::version(cached);
    const pf::Executor mainQueue = pf::executorFor(pf::RunLoop::main());

    // The stored date belongs to the document the cache held: with that gone or damaged, a
    // conditional request would be answered 304 and the compiled-in one kept for good.
    const auto lastModified = cacheRead ? readLastModified() : std::nullopt;
    const auto request = sdkConfigurationRequest(serviceURL(), lastModified, deviceModel, sdkVersion);
    if (!request) {
        // Takes the same route as a failed download, so the cached document is still applied and
        // success is called on the main queue here too.
        mainQueue([self = shared_from_this(), cached, cachedVersion, success] {
            self->finishRefresh(cached, cachedVersion, std::nullopt,
                                pf::Error(pf::HttpClient::kErrorDomain, 1, {{pf::Error::kLocalizedDescriptionKey, "the configuration service is not https"}}),
                                success);
        });
        return;
    }
    // Shared by the handlers, which keep it alive until the request lets go of them.
    auto download = std::make_shared<Download>();
    pf::HttpHandlers handlers;
    handlers.onResponse = [download](const pf::HttpResponse& response) { download->response = response; };
    handlers.onData = [download](const pf::Data& chunk) {
        // The body may come in several chunks, so each is added at the end in order of arrival.
        download->body.insert(download->body.end(), chunk.begin(), chunk.end());
    };
    handlers.onFinish = [self = shared_from_this(), download, cached, cachedVersion, success] {
        // The body joins the response only once it is complete. A finish without a response passes
        // nothing on and is treated as a failure.
        if (download->response) download->response->body = std::move(download->body);
        self->finishRefresh(cached, cachedVersion, download->response, std::nullopt, success);
    };
    // Whatever part of the body had arrived is dropped; only the error goes on.
    handlers.onFailure = [self = shared_from_this(), cached, cachedVersion, success](const pf::Error& error) {
        self->finishRefresh(cached, cachedVersion, std::nullopt, error, success);
    };
    http_.start(*request, mainQueue, std::move(handlers));
}

// Each path calls apply once, so success also runs after a failure, then with the cached document
// in force.
void QuillWebBasedConfiguration::finishRefresh(const pf::Value& cached, std::uint64_t cachedVersion,
                                               const std::optional<pf::HttpResponse>& response,
                                               const std::optional<pf::Error>& error, const SuccessBlock& success) {
    // Only a 200 carries a document to look at. A 304 means the cached one is current, and
    // anything else, such as a 503, is logged and changes nothing on disk.
    if (!response || response->statusCode != 200) {
        if (response && response->statusCode == 304) {
            log("No configuration updates available");
        } else {
            log("Unable to grab new configuration data from server " +
                (error ? error.value().localizedDescription() : "status " + std::to_string(response ? response->statusCode : 0)));
        }
        apply(cached, success);
        return;
    }
    // An answer without a date says nothing about the stored one: it stays as it was.
    const auto lastModified = response->headers.value("Last-Modified");
    pf::Error parseError;
    auto downloaded = pf::Json::parse(pf::stringFromData(response->body), &parseError);
    std::optional<std::string> fault;
    if (!downloaded) {
        fault = parseError.localizedDescription();
    } else {
        fault = QuillConfigurationDocument::fault(*downloaded, connectionsHost());
    }
    // A rejected download leaves both the file and the stored date untouched, so the next refresh
    // asks with the same date as before.
    if (fault) {
        log("Error processing downloaded configuration data: " + *fault);
        apply(cached, success);
        return;
    }
    const std::uint64_t version = QuillConfigurationDocument::version(*downloaded);
    // Only a higher version replaces the cache: with 12 cached, 13 is written and applied, while
    // 12 or 11 leaves the cached document in force.
    if (version > cachedVersion) {
        if (pf::FileUtil::writeAtomically(cachePath(kConfigurationFileName), response->body)) {
            log("updated configuration written to cache (" + std::to_string(version) + ")");
            // The date is stored only after the document was written. In the other order a failed
            // write would leave a new date beside the old document, and a 304 would then hold the
            // new one back.
            if (lastModified) writeLastModified(lastModified);
        } else {
            log("Unable to write configuration to cache");
        }
        // Applied even when the write failed, so this run uses the new document and a later
        // refresh can fetch it again.
        apply(*downloaded, success);
        return;
    }
    // The service's document is no newer than the cached one, so remembering its date lets the
    // next request be answered with a 304.
    if (lastModified) writeLastModified(lastModified);
    apply(cached, success);
}

// Builds the snapshot before taking the lock, so readers wait only for the swap. A document
// without a data array leaves entries unset, which entriesSnapshot later fills in; one without
// urls leaves those unset.
void QuillWebBasedConfiguration::apply(const pf::Value& document, const SuccessBlock& success) {
    auto snapshot = std::make_shared<Snapshot>();
    if (const auto* data = document["data"].asArray()) snapshot->entries = *data;
    if (const auto* urls = document["urls"].asDictionary()) snapshot->urls = *urls;
    std::shared_ptr<const Snapshot> applied = std::move(snapshot);
    {
        std::lock_guard lock(snapshotMutex_);
        snapshot_.swap(applied);  // the one before is freed after the lock
    }
    // Called with the lock released, as a callback that reads settings takes snapshotMutex_
    // itself.
    if (success) success(currentSnapshot()->urls);
}

// The returned pointer keeps its snapshot alive, so a caller can go on reading it after apply has
// put another in place.
std::shared_ptr<const QuillWebBasedConfiguration::Snapshot> QuillWebBasedConfiguration::currentSnapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

std::shared_ptr<const QuillWebBasedConfiguration::Snapshot> QuillWebBasedConfiguration::entriesSnapshot() {
    const auto current = currentSnapshot();
    if (current->entries) return current;
    // First use, or the document applied had no entries: the compiled-in ones stand in,
    // unless a refresh swapped in a snapshot meanwhile.
    auto filled = std::make_shared<Snapshot>(*current);
    // Parsed outside the lock, so other readers and apply are not held up by it.
    const pf::Value internal = internalBandConfigurationDictionary();
    if (const auto* data = internal["data"].asArray()) {
        filled->entries = *data;
    } else {
        // An empty array still counts as set, so the compiled-in text is not parsed again on each
        // lookup.
        filled->entries = pf::Array{};
    }
    std::lock_guard lock(snapshotMutex_);
    // Comparing pointers shows whether another thread replaced the snapshot during the parsing. If
    // so, that one is returned and the filled copy is dropped, so older entries do not overwrite
    // newer ones.
    if (snapshot_ == current) snapshot_ = std::move(filled);
    return snapshot_;
}

// Unlike the entries, missing URLs are not filled in from the compiled-in document: the caller
// gets nothing.
std::optional<pf::Dictionary> QuillWebBasedConfiguration::urls() const { return currentSnapshot()->urls; }

// The first entry in document order that lists both the platform and the model wins, so order
// matters where entries overlap. With models [2, 3] and platforms ["a"], model 3 on "a" matches
// and model 3 on "b" does not; no match gives a nil value.
pf::Value QuillWebBasedConfiguration::configurationEntryForQuillModel(std::uint32_t model,
                                                                      const std::string& platform) {
    // Holding the pointer keeps the entries alive through the loop even if a refresh swaps the
    // snapshot.
    const auto snapshot = entriesSnapshot();
    for (const auto& entry : *snapshot->entries) {
        const auto* platforms = entry["platforms"].asArray();
        const auto* models = entry["models"].asArray();
        if (!platforms || !models) continue;
        bool platformMatches = false;
        for (const auto& p : *platforms) platformMatches = platformMatches || (p.asString() && *p.asString() == platform);
        bool modelMatches = false;
        // unsignedValue gives nothing for an unusable item, and nothing never equals a model, so
        // such items are passed over.
        for (const auto& m : *models) modelMatches = modelMatches || unsignedValue(m) == model;
        if (platformMatches && modelMatches) return entry;
    }
    return {};
}

pf::Value QuillWebBasedConfiguration::settingWithKey(const std::string& key, const pf::Value& defaultValue,
                                                     std::uint32_t model, const std::string& platform) {
    const pf::Value entry = configurationEntryForQuillModel(model, platform);
    const pf::Value& value = entry[key];
    // Covers both a model without an entry and an entry without the key, provided that looking up
    // a key in a nil value gives nil again.
    return value.isNil() ? defaultValue : value;
}

pf::Value QuillWebBasedConfiguration::bandConfigurationForQuillModel(std::uint32_t model, const std::string& platform) {
    return configurationEntryForQuillModel(model, platform)["configuration"];
}

std::uint32_t QuillWebBasedConfiguration::transmitterPowerForQuillModel(std::uint32_t model,
                                                                        const std::string& platform) {
    // The default stands twice for two cases: settingWithKey supplies it when the key is absent,
    // value_or when the value is unusable, such as -2.
    return unsignedValue(settingWithKey("transmitterPower", pf::Value(std::int64_t{1}), model, platform)).value_or(1);
}

std::uint32_t QuillWebBasedConfiguration::secondTransmitterEnabledForQuillModel(std::uint32_t model,
                                                                                const std::string& platform) {
    // Works like the transmitter power but falls back on 0, so the second transmitter counts as
    // enabled only when the document says so.
    return unsignedValue(settingWithKey("secondTransmitterEnabled", pf::Value(std::int64_t{0}), model, platform))
        .value_or(0);
}

std::uint32_t QuillWebBasedConfiguration::receiverGainForQuillModel(std::uint32_t model, const std::string& platform) {
    return unsignedValue(settingWithKey("receiverGain", pf::Value(std::int64_t{1}), model, platform)).value_or(1);
}

double QuillWebBasedConfiguration::pointsPerInchForPlatform(const std::string& platform) {
    const pf::Value value =
        settingWithKey("pointsPerInch", pf::Value(kDefaultPointsPerInch), kPointsPerInchModel, platform);
    // Both number kinds are accepted, since the document may write the value as 132.5 or as plain
    // 132; anything else, such as text, gives the default.
    if (const auto* r = value.asReal()) return *r;
    if (const auto* i = value.asInteger()) return static_cast<double>(*i);
    return kDefaultPointsPerInch;
}

}  // namespace quill
