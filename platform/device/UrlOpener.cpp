/*
 * Answers whether a URL's scheme has been registered, records each URL it is asked to open, and
 * can pass web URLs to the desktop through xdg-open. openURL() makes its decisions under mutex_,
 * which guards the schemes, the record and the handoff switch, and starts the program after
 * releasing it.
 */
#include "platform/device/UrlOpener.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/values/Error.h"
#include "platform/values/Log.h"

namespace pf {

namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The scheme before the first ':', lower-cased, when the URL has a well-formed one.
std::optional<std::string> schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return lowercase(url.substr(0, colon));
}

std::optional<std::string> findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // For the last entry find() returns npos, which min() cuts to the length; start then
        // passes the end and the loop stops. Empty entries are skipped.
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Starts xdg-open on the URL in a grandchild, so that nobody has to reap it later.
void handToDesktop(const std::string& url) {
    const auto program = findInPath("xdg-open");
    if (!program) {
        logf(LogLevel::Warning, "UrlOpener: xdg-open not found; URL not handed to the desktop");
        return;
    }
    // Everything the children use is prepared here: after fork only exec and _exit.
    const char* argv[] = {program->c_str(), url.c_str(), nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        logf(LogLevel::Warning, "UrlOpener: fork failed: %s", errnoName(errno).c_str());
        return;
    }
    // The child forks again and exits at once, so the wait below is short and the orphaned
    // grandchild is reaped by the system.
    if (child == 0) {
        if (::fork() == 0) {
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::_exit(0);
    }
    // A signal can interrupt the wait; without the retry the child would stay a zombie.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool safeToHandOff(const std::string& url) {
    // Bytes are compared unsigned, so those above 0x7f pass instead of counting as negative.
    return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

} // namespace

UrlOpener& UrlOpener::shared() {
    static UrlOpener opener;
    return opener;
}

void UrlOpener::registerScheme(const std::string& scheme) {
    std::lock_guard lock(mutex_);
    schemes_.insert(lowercase(scheme));
}

// Expects mutex_ held, so openURL() can call it inside its own lock.
bool UrlOpener::canOpenLocked(const std::string& url) const {
    const auto scheme = schemeOf(url);
    return scheme && schemes_.count(*scheme) > 0;
}

bool UrlOpener::canOpenURL(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return canOpenLocked(url);
}

bool UrlOpener::openURL(const std::string& url) {
    bool handOff = false;
    bool canOpen = false;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the check, so URLs that cannot be opened are listed too.
        opened_.push_back(url);
        canOpen = canOpenLocked(url);
        const auto scheme = schemeOf(url);
        handOff = handoff_ && canOpen && (scheme == "http" || scheme == "https") && safeToHandOff(url);
    }
    if (handOff) handToDesktop(url);
    // Tells whether the scheme is registered, not whether the desktop opened the URL.
    return canOpen;
}

std::vector<std::string> UrlOpener::openedURLs() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void UrlOpener::setDesktopHandoffEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    handoff_ = enabled;
}

} // namespace pf
