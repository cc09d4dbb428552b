/*
 * Reads an app's info dictionary from its resource directory, lays an optional override file over
 * it, and answers lookups from the result. mainBundle() returns the bundle set by setMainBundle(),
 * or else one it loads and caches for the current home and resource directories. The typed getters
 * and iconFiles() go through objectForInfoDictionaryKey(), so a missing key and a value of the
 * wrong type both end as an empty result.
 */
#include "platform/device/Bundle.h"

#include <mutex>

#include "platform/image/Image.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"

namespace pf {

namespace {

// Info dictionaries are a few kilobytes; a file far beyond this is not one.
constexpr std::size_t kMaxInfoFileSize = std::size_t{1} << 20;

// The dictionary in the property list at `path`; nothing when the file is missing, and
// nothing with a warning when it cannot be used (a FIFO is never waited on).
std::optional<Dictionary> readInfo(const std::string& path) {
    // Tested first so that a missing file, which is normal for overrides, logs no warning.
    if (!FileUtil::fileExists(path)) return std::nullopt;
    Error error;
    const auto bytes = FileUtil::readRegularFile(path, kMaxInfoFileSize, &error);
    if (!bytes) {
        logf(LogLevel::Warning, "Bundle: cannot read %s: %s", path.c_str(), error.localizedDescription().c_str());
        return std::nullopt;
    }
    const auto plist = Plist::propertyListWithData(*bytes, nullptr, &error);
    if (!plist || !plist->asDictionary()) {
        logf(LogLevel::Warning, "Bundle: %s is not a property-list dictionary", path.c_str());
        return std::nullopt;
    }
    return *plist->asDictionary();
}

// The mutex guards all the fields. `chosen` wins over `loaded`, which is kept and serves again
// once `chosen` is cleared.
struct MainBundleState {
    std::mutex mutex;
    std::shared_ptr<const Bundle> chosen;  // set by setMainBundle
    std::shared_ptr<const Bundle> loaded;
    std::string loadedFor;                 // home and resources directory it was loaded for
};

MainBundleState& mainState() {
    static MainBundleState state;
    return state;
}

// Skips values that are not text, empty names and names already listed, so the first mention fixes
// a name's place.
void appendName(std::vector<std::string>& names, const Value& value) {
    const auto* name = value.asString();
    if (!name || name->empty()) return;
    for (const auto& known : names) {
        if (known == *name) return;
    }
    names.push_back(*name);
}

void appendNames(std::vector<std::string>& names, const Value& list) {
    if (const auto* array = list.asArray()) {
        for (const auto& item : *array) appendName(names, item);
    }
}

} // namespace

std::shared_ptr<const Bundle> Bundle::mainBundle() {
    auto& state = mainState();
    std::lock_guard lock(state.mutex);
    if (state.chosen) return state.chosen;
    // Only read from: a home not there yet has no overrides.
    const std::string home = Directories::homeLocation();
    const std::string resources = Image::resourcesDirectory().string();
    // The line break keeps the two parts apart: "/a" with "/b/c" and "/a/b" with "/c" would
    // otherwise give the same key.
    const std::string key = home + '\n' + resources;
    if (!state.loaded || state.loadedFor != key) {
        // Loaded under the lock, so threads asking at once share one load. A changed directory
        // replaces the cached bundle, while callers holding the old one keep it alive; a changed
        // file alone causes no reload.
        state.loaded = load(resources, home + "/Library/Preferences/" + kOverrideFileName);
        state.loadedFor = key;
    }
    return state.loaded;
}

// Null clears the choice, and mainBundle() goes back to loading its own.
void Bundle::setMainBundle(std::shared_ptr<const Bundle> bundle) {
    auto& state = mainState();
    std::lock_guard lock(state.mutex);
    state.chosen = std::move(bundle);
}

std::shared_ptr<const Bundle> Bundle::load(const std::string& directory, const std::string& overridePath) {
    // A missing or unusable file counts as an empty dictionary, so a bundle is returned even then.
    Dictionary info = readInfo(directory + "/" + kInfoFileName).value_or(Dictionary{});
    if (!overridePath.empty()) {
        if (auto overrides = readInfo(overridePath)) {
            // Replaces whole top-level values and does not merge nested ones: {a:1, b:2} with
            // overrides {b:3, c:4} becomes {a:1, b:3, c:4}.
            for (auto& [key, value] : *overrides) info[key] = std::move(value);
        }
    }
    return std::make_shared<const Bundle>(directory, std::move(info));
}

Bundle::Bundle(std::string bundlePath, Dictionary info) : bundlePath_(std::move(bundlePath)), info_(std::move(info)) {}

// The reference points into this bundle when the key is found, so the caller must keep the bundle
// alive while using it.
const Value& Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    // Never destroyed: worker threads may still ask for a key while the process exits.
    static const Value& nil = *new Value;
    const auto it = info_.find(key);
    return it == info_.end() ? nil : it->second;
}

std::string Bundle::stringValue(const char* key) const {
    const auto* text = objectForInfoDictionaryKey(key).asString();
    return text ? *text : std::string();
}

std::string Bundle::bundleIdentifier() const { return stringValue(kIdentifierKey); }
std::string Bundle::version() const { return stringValue(kShortVersionKey); }
std::string Bundle::build() const { return stringValue(kVersionKey); }

std::string Bundle::displayName() const {
    std::string name = stringValue(kDisplayNameKey);
    // An empty display name falls back just as a missing one does.
    return name.empty() ? stringValue(kNameKey) : name;
}

// Gathers names from three places, the nested primary entry first, then the top-level list, then
// the single name. With A and B, then B and C, then A, the result is A, B, C.
std::vector<std::string> Bundle::iconFiles() const {
    std::vector<std::string> names;
    if (const auto* icons = objectForInfoDictionaryKey(kIconsKey).asDictionary()) {
        if (const auto primary = icons->find(kPrimaryIconKey); primary != icons->end()) {
            if (const auto* files = primary->second.asDictionary()) {
                if (const auto list = files->find(kIconFilesKey); list != files->end()) appendNames(names, list->second);
            }
        }
    }
    appendNames(names, objectForInfoDictionaryKey(kIconFilesKey));
    appendName(names, objectForInfoDictionaryKey(kIconFileKey));
    return names;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name) const {
    // Checked before the name is joined to the path, so a refused name never reaches the file
    // system.
    if (!FileUtil::isSafeFileName(name)) return std::nullopt;
    const std::string path = bundlePath_ + "/" + name;
    // A directory is not a resource and gets the same answer as a missing file.
    if (!FileUtil::fileExists(path) || FileUtil::isDirectory(path)) return std::nullopt;
    return path;
}

} // namespace pf
