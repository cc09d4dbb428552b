#pragma once
// The app's bundle as the app and its SDKs ask about it: identifier, version, build, display
// name, icon files and the whole Info dictionary, read from "Info.plist" in the bundle's
// directory (the resources directory for the main bundle, Image::resourcesDirectory()).
//
// A home may override Info keys: the top-level keys of "Library/Preferences/BundleInfo.plist"
// in the home replace the bundle's own, in every build. This is how tests and the
// demonstration point the SDKs at local servers through the same Info keys the SDKs read.
// A missing file is no override; an unreadable one, or one that is not a dictionary, is
// logged and ignored.
//
// A Bundle is an immutable value, safe to share between threads. mainBundle() is the seam
// the SDKs take by default: the bundle of the current home, loaded again when the home or
// the resources directory changes, unless setMainBundle() put one in its place.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Value.h"

namespace pf {

class Bundle final {
public:
    static constexpr const char* kInfoFileName = "Info.plist";
    static constexpr const char* kOverrideFileName = "BundleInfo.plist";
    static constexpr const char* kIdentifierKey = "CFBundleIdentifier";
    static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* kVersionKey = "CFBundleVersion";
    static constexpr const char* kNameKey = "CFBundleName";
    static constexpr const char* kDisplayNameKey = "CFBundleDisplayName";
    static constexpr const char* kIconsKey = "CFBundleIcons";
    static constexpr const char* kPrimaryIconKey = "CFBundlePrimaryIcon";
    static constexpr const char* kIconFilesKey = "CFBundleIconFiles";
    static constexpr const char* kIconFileKey = "CFBundleIconFile";

    // The shared bundle (see above); never null.
    static std::shared_ptr<const Bundle> mainBundle();
    // Puts `bundle` in the main bundle's place; null goes back to the home's own.
    static void setMainBundle(std::shared_ptr<const Bundle> bundle);

    // The bundle in `directory`, its Info keys overridden by the file at `overridePath` (may
    // be empty: no override).
    static std::shared_ptr<const Bundle> load(const std::string& directory, const std::string& overridePath);

    Bundle(std::string bundlePath, Dictionary info);

    const std::string& bundlePath() const { return bundlePath_; }
    const Dictionary& infoDictionary() const { return info_; }
    // The value of an Info key; a nil Value when absent.
    const Value& objectForInfoDictionaryKey(const std::string& key) const;

    // The string values of their keys; empty when absent or not a string.
    std::string bundleIdentifier() const;   // "CFBundleIdentifier"
    std::string version() const;            // "CFBundleShortVersionString"
    std::string build() const;              // "CFBundleVersion"
    // "CFBundleDisplayName", else "CFBundleName".
    std::string displayName() const;
    // The icon names the Info dictionary lists, in the order the platform looks at them:
    // "CFBundleIcons" (primary icon's files), "CFBundleIconFiles", "CFBundleIconFile".
    // Names are as written (an extension may be missing); duplicates appear once.
    std::vector<std::string> iconFiles() const;
    // The path of the plain file `name` in the bundle's directory, when it exists. Names with
    // a path separator, "." or ".." give nothing.
    std::optional<std::string> pathForResource(const std::string& name) const;

private:
    std::string stringValue(const char* key) const;

    const std::string bundlePath_;
    const Dictionary info_;
};

} // namespace pf
