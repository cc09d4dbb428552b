#pragma once
// Finds the application's icon among the bundle's files by the Info keys that name icons
// ("CFBundleIcons~ipad", "CFBundleIcons", "CFBundleIconFiles", "CFBundleIconFile", then the
// conventional names) and keeps the largest picture of at most 152 x 152 pixels. A found
// icon is kept; a failed search is repeated on the next request. One thread at a time.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Faultline/FLIcon.h"
#include "platform/device/Bundle.h"

namespace faultline {

class FLAppIconController final {
public:
    using BundleSource = std::shared_ptr<const pf::Bundle> (*)();

    explicit FLAppIconController(BundleSource bundle = &pf::Bundle::mainBundle) : bundle_(bundle) {}

    std::shared_ptr<const FLIcon> applicationIcon();

    // The names plus "@2x", "~ipad" and "@2x~ipad" variants of those without a "png" extension.
    static std::set<std::string> iconNameSetWithAlternateNamesAddedToIconNameSet(const std::vector<std::string>& names);
    static bool isIconImageFileNameExtensionPresentInName(const std::string& name);

private:
    std::shared_ptr<const FLIcon> fetchApplicationIcon(const pf::Bundle& bundle) const;
    std::shared_ptr<const FLIcon> iconFromIOS7StyleCFBundleIconsInFieldWithKey(const pf::Bundle& bundle,
                                                                             const std::string& key) const;
    // The names of an Info key holding an array (or, with `single`, one string); nothing when
    // absent; the malformed line and nothing when of another kind.
    std::shared_ptr<const FLIcon> iconFromNamesAtKey(const pf::Bundle& bundle, const char* key, bool single) const;
    std::shared_ptr<const FLIcon> largestIconInIconNames(const pf::Bundle& bundle, const std::vector<std::string>& names,
                                                         bool prerendered) const;

    BundleSource bundle_;
    std::shared_ptr<const FLIcon> cachedAppIcon_;
};

} // namespace faultline
