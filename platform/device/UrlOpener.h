#pragma once
// Opening URLs in other apps (the browser, the app's own scheme), as the app asks for it.
//
// Every URL asked for is recorded, in order, whether or not it can be opened. http and
// https URLs can always be opened, other schemes once registered (the app registers its
// own). Nothing leaves the process unless desktop hand-off is enabled, which only the app
// host's main() does: then http and https URLs go to the desktop's browser through
// xdg-open, run directly (no shell) with the URL as its one argument and not waited for.
// URLs holding spaces or control characters are never handed off. Thread-safe.

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pf {

class UrlOpener final {
public:
    static UrlOpener& shared();

    UrlOpener() = default;
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    // Schemes compare without regard to case.
    void registerScheme(const std::string& scheme);
    bool canOpenURL(const std::string& url) const;
    // Records the URL; answers canOpenURL().
    bool openURL(const std::string& url);
    std::vector<std::string> openedURLs() const;

    void setDesktopHandoffEnabled(bool enabled);

private:
    bool canOpenLocked(const std::string& url) const;

    mutable std::mutex mutex_;
    std::set<std::string> schemes_{"http", "https"};
    std::vector<std::string> opened_;
    bool handoff_ = false;
};

} // namespace pf
