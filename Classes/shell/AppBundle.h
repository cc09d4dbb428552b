#pragma once
// What the app's bundle says about itself: its display name and its version
// ("CFBundleVersion"), which the web services and the rating prompt report and compare.

namespace trevlin {

struct AppBundle final {
    AppBundle() = delete;
    static constexpr const char* kName = "Trevlin";
    static constexpr const char* kVersion = "1.0.0";
};

} // namespace trevlin
