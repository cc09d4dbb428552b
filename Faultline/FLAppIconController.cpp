/*
 * Looks for an icon through a chain of sources and stops at the first that yields one. Each source
 * only supplies names; they all end in one search that opens the candidate files, measures the
 * pictures and keeps the largest allowed. The order of sources therefore outranks size: a small
 * icon from an early source wins over a larger one from a later source.
 */
#include "Faultline/FLAppIconController.h"

#include <algorithm>

#include "Faultline/FLDebugLog.h"
#include "platform/image/Image.h"
#include "platform/storage/FileUtil.h"

namespace faultline {
namespace {

// The "@2x" forms are spelled out because names that carry the extension get no variants added.
constexpr const char* kConventionalNames[] = {"Icon.png",         "Icon@2x.png",         "Icon-72.png",
                                              "Icon-72@2x.png",   "Icon-Small.png",      "Icon-Small@2x.png",
                                              "Icon-Small-50.png", "Icon-Small-50@2x.png"};

void logMalformed(const std::string& field) {
    flDebugLog("[Faultline] Info.plist field " + field + " appears malformed");
}

// Nothing means the value is no array, which callers log as malformed; an empty array gives an
// empty list and no such line. Items that are not strings are skipped, so ["A", 5, "B"] gives A
// and B.
std::optional<std::vector<std::string>> namesIn(const pf::Value& value) {
    const auto* array = value.asArray();
    if (!array) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& item : *array) {
        if (const auto* name = item.asString()) names.push_back(*name);
    }
    return names;
}

// The picture's scale as the platform reads it from the name: "@2x" is twice the points.
double scaleOf(const std::string& name) { return name.find("@2x") != std::string::npos ? 2.0 : 1.0; }

} // namespace

// Only the part after the last dot counts, in any letter case: "Icon.PNG" passes, while "Icon-1.5"
// has the extension "5" and is treated as a bare name.
bool FLAppIconController::isIconImageFileNameExtensionPresentInName(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    // The unsigned char matters: tolower is undefined for negative values, which a plain char can
    // hold for bytes beyond ASCII.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == "png";
}

// The loop runs over the given names, not the growing set, so variants get no variants of their
// own. "Icon" and "Icon.png" together give five names: the two themselves and three variants of
// "Icon".
std::set<std::string> FLAppIconController::iconNameSetWithAlternateNamesAddedToIconNameSet(
    const std::vector<std::string>& names) {
    std::set<std::string> all(names.begin(), names.end());
    for (const auto& name : names) {
        if (isIconImageFileNameExtensionPresentInName(name)) continue;
        for (const char* modifier : {"@2x", "~ipad", "@2x~ipad"}) all.insert(name + modifier);
    }
    return all;
}

std::shared_ptr<const FLIcon> FLAppIconController::applicationIcon() {
    if (!cachedAppIcon_) cachedAppIcon_ = fetchApplicationIcon(*bundle_());
    return cachedAppIcon_;
}

// A malformed key is logged and then counts as no result, so the search moves on to the next
// source.
std::shared_ptr<const FLIcon> FLAppIconController::fetchApplicationIcon(const pf::Bundle& bundle) const {
    std::shared_ptr<const FLIcon> icon = iconFromIOS7StyleCFBundleIconsInFieldWithKey(bundle, "CFBundleIcons~ipad");
    if (!icon) icon = iconFromIOS7StyleCFBundleIconsInFieldWithKey(bundle, pf::Bundle::kIconsKey);
    if (!icon) icon = iconFromNamesAtKey(bundle, pf::Bundle::kIconFilesKey, false);
    if (!icon) icon = iconFromNamesAtKey(bundle, pf::Bundle::kIconFileKey, true);
    if (!icon) icon = largestIconInIconNames(bundle, {std::begin(kConventionalNames), std::end(kConventionalNames)}, false);
    if (!icon) flDebugLog("[Faultline] Unable to locate application icon");
    return icon;
}

// Goes down three levels: the key, its primary icon, its file names. A missing top key is ordinary
// and passes silently; once it is there, a missing or wrongly typed level below is logged. Only
// this route reads the prerendered flag, the others pass false.
std::shared_ptr<const FLIcon> FLAppIconController::iconFromIOS7StyleCFBundleIconsInFieldWithKey(
    const pf::Bundle& bundle, const std::string& key) const {
    const pf::Value& icons = bundle.objectForInfoDictionaryKey(key);
    if (icons.isNil()) return nullptr;
    if (!icons.asDictionary()) return logMalformed(key), nullptr;
    const pf::Value& primary = icons[pf::Bundle::kPrimaryIconKey];
    if (!primary.asDictionary()) return logMalformed(pf::Bundle::kPrimaryIconKey), nullptr;
    const auto names = namesIn(primary[pf::Bundle::kIconFilesKey]);
    if (!names) return logMalformed(pf::Bundle::kIconFilesKey), nullptr;
    const bool prerendered = primary["UIPrerenderedIcon"].boolValue();
    return largestIconInIconNames(bundle, *names, prerendered);
}

std::shared_ptr<const FLIcon> FLAppIconController::iconFromNamesAtKey(const pf::Bundle& bundle, const char* key,
                                                                      bool single) const {
    const pf::Value& value = bundle.objectForInfoDictionaryKey(key);
    if (value.isNil()) return nullptr;
    std::optional<std::vector<std::string>> names;
    if (single) {
        // A single name becomes a list of one, so both shapes share the search; a value of the
        // wrong type leaves the list unset and is logged below.
        if (const auto* name = value.asString()) names = std::vector<std::string>{*name};
    } else {
        names = namesIn(value);
    }
    if (!names) return logMalformed(key), nullptr;
    return largestIconInIconNames(bundle, *names, false);
}

// Compares pixel areas, not sides. Under the limit of 152 x 152, or 23104 pixels, candidates of
// 60, 120 and 180 pixels square have areas of 3600, 14400 and 32400, and the one of 120 wins. Of
// equal areas the first in the set's sorted order stays.
std::shared_ptr<const FLIcon> FLAppIconController::largestIconInIconNames(const pf::Bundle& bundle,
                                                                          const std::vector<std::string>& names,
                                                                          bool prerendered) const {
    std::optional<std::string> bestPath;
    double bestScale = 1.0;
    double bestArea = 0;
    for (std::string name : iconNameSetWithAlternateNamesAddedToIconNameSet(names)) {
        if (!isIconImageFileNameExtensionPresentInName(name)) name += ".png";
        const auto path = bundle.pathForResource(name);
        // Many names are guessed variants, so a missing file is normal; unreadable files and
        // undecodable pictures are skipped likewise.
        if (!path) continue;
        const auto bytes = pf::FileUtil::readFile(*path);
        const auto image = bytes ? pf::Image::fromData(*bytes, scaleOf(name)) : nullptr;
        if (!image) continue;
        // The conversion comes before the product, so large sides cannot overflow an integer.
        const double area = double(image->pixelWidth()) * image->pixelHeight();
        if (area > bestArea && area <= FLIcon::kMaxSurfaceArea) {
            // Path and scale are kept together because the icon is made from the file again at the
            // end; the picture decoded here serves only for measuring.
            bestArea = area;
            bestPath = *path;
            bestScale = image->scale();
        }
    }
    return bestPath ? FLIcon::initWithPNGImageAtPath(*bestPath, bestScale, prerendered) : nullptr;
}

} // namespace faultline
