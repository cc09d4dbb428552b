#pragma once
// What the app's bundle says about itself: its display name and its version
// ("CFBundleVersion"), which the web services and the rating prompt report and compare, and
// the version a person is shown ("CFBundleShortVersionString"). Read from the main bundle
// (pf::Bundle), so a home's override is seen here too.

#include <string>

namespace trevlin {

struct AppBundle final {
    AppBundle() = delete;
    static std::string name();
    static std::string version();
    // Empty when the bundle has none.
    static std::string shortVersion();
};

} // namespace trevlin
