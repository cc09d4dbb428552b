#pragma once
// Values kept in files of the kit's directory, named by a prefix, the application key and
// (for the versioned form) the agent version: "tallyCache_<prefix>_<key>_<version>.archive",
// each a keyed archive (TallyArchive). The start-up makes the one cache with the stored key;
// it holds nothing but its two strings, every call works on the files directly.
// Thread-safe.

#include <memory>
#include <optional>
#include <string>

#include "platform/values/Value.h"

namespace tally {

class TallyFileCache final {
public:
    // The first call makes the cache; later ones only answer it, whatever they pass.
    static std::shared_ptr<TallyFileCache> createInstanceWithApiKey(const std::string& apiKey,
                                                                    const std::string& agentVersion);
    static std::shared_ptr<TallyFileCache> instance();
    static void cleanup();

    TallyFileCache(std::string apiKey, std::string agentVersion);

    const std::string& apiKey() const { return apiKey_; }
    const std::string& agentVersion() const { return agentVersion_; }

    std::string createFilePath(const std::string& prefix, bool forCurrentAgentVersion = true) const;
    // The file's path, or nothing (logged) when it could not be written.
    std::optional<std::string> save(const pf::Value& object, const std::string& prefix,
                                    bool forCurrentAgentVersion = true) const;
    // Nothing when never saved or unreadable.
    std::optional<pf::Value> get(const std::string& prefix, bool forCurrentAgentVersion = true) const;
    bool remove(const std::string& prefix, bool forCurrentAgentVersion = true) const;

private:
    const std::string apiKey_;
    const std::string agentVersion_;
};

} // namespace tally
