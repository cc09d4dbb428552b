/*
 * Turns a prefix into the path of one archive file and saves, reads or removes that file. The
 * three calls build the path the same way, so a value is found again with the prefix and version
 * choice it was saved under. The mutex guards the shared pointer, not the files.
 */
#include "analytics/TallyFileCache.h"

#include <mutex>

#include "analytics/TallyArchive.h"
#include "analytics/TallyUtil.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Text.h"

namespace tally {

namespace {
std::mutex instanceMutex;
std::shared_ptr<TallyFileCache> shared;
} // namespace

std::shared_ptr<TallyFileCache> TallyFileCache::createInstanceWithApiKey(const std::string& apiKey,
                                                                         const std::string& agentVersion) {
    std::lock_guard lock(instanceMutex);
    if (!shared) shared = std::make_shared<TallyFileCache>(apiKey, agentVersion);
    return shared;
}

std::shared_ptr<TallyFileCache> TallyFileCache::instance() {
    std::lock_guard lock(instanceMutex);
    // Null before the cache is made and after cleanup(). A pointer already handed out keeps its
    // cache usable through a cleanup().
    return shared;
}

void TallyFileCache::cleanup() {
    std::lock_guard lock(instanceMutex);
    // After this the next createInstanceWithApiKey makes a new cache and may take another key.
    shared.reset();
}

TallyFileCache::TallyFileCache(std::string apiKey, std::string agentVersion)
    : apiKey_(std::move(apiKey)), agentVersion_(std::move(agentVersion)) {}

std::string TallyFileCache::createFilePath(const std::string& prefix, bool forCurrentAgentVersion) const {
    // Without the version its place stays empty but the underscore remains: prefix "a" and key "K"
    // end in "tallyCache_a_K_.archive", a name that outlives a change of agent version.
    return pf::formatC("%s/tallyCache_%s_%s_%s.archive", TallyUtil::filePathDirectory().c_str(), prefix.c_str(),
                       apiKey_.c_str(), forCurrentAgentVersion ? agentVersion_.c_str() : "");
}

std::optional<std::string> TallyFileCache::save(const pf::Value& object, const std::string& prefix,
                                                bool forCurrentAgentVersion) const {
    const std::string path = createFilePath(prefix, forCurrentAgentVersion);
    if (TallyArchive::archiveToFile(object, path)) return path;
    // The path contains the application key, so the log names the prefix instead.
    TallyUtil::logf(2, "TallyFileCache: object[%s] cannot be saved to disk", prefix.c_str());
    return std::nullopt;
}

std::optional<pf::Value> TallyFileCache::get(const std::string& prefix, bool forCurrentAgentVersion) const {
    const std::string path = createFilePath(prefix, forCurrentAgentVersion);
    if (!pf::FileUtil::fileExists(path)) return std::nullopt;
    return TallyArchive::safeUnarchiveObjectWithFile(path);
}

bool TallyFileCache::remove(const std::string& prefix, bool forCurrentAgentVersion) const {
    return pf::FileUtil::removeItem(createFilePath(prefix, forCurrentAgentVersion));
}

} // namespace tally
