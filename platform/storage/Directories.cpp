#include "platform/storage/Directories.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/values/Exception.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"

namespace pf {
namespace {

std::mutex gMutex;
std::string gHome; // guarded by gMutex; empty: use the environment

std::string fromEnvironment() {
    if (const char* home = std::getenv("TREVLIN_HOME"); home && *home) return home;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/trevlin";
    const char* user = std::getenv("HOME");
    return std::string(user && *user ? user : ".") + "/.local/share/trevlin";
}

std::string homePath() {
    std::lock_guard lock(gMutex);
    return gHome.empty() ? fromEnvironment() : gHome;
}

// Callers write straight into what they are handed, so a folder removed while the app runs
// is made again; one stat is all a folder that is there costs.
std::string ensured(std::string path) {
    if (FileUtil::isDirectory(path)) return path;
    Error error;
    if (!FileUtil::createDirectory(path, 0700, &error))
        logf(LogLevel::Warning, "Directories: %s", error.localizedDescription().c_str());
    return path;
}

// The home is made with the folder's parents when missing: its own stat would be one more per call.
std::string below(const char* relative) { return ensured(homePath() + "/" + relative); }

} // namespace

void Directories::setHome(const std::string& path) {
    std::lock_guard lock(gMutex);
    gHome = path;
}

void Directories::configure(int argc, const char* const* argv) {
    constexpr std::string_view kOption = "--home";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == kOption && i + 1 < argc) {
            setHome(argv[++i]);
        } else if (arg.size() > kOption.size() && arg.starts_with(kOption) && arg[kOption.size()] == '=') {
            setHome(std::string(arg.substr(kOption.size() + 1)));
        }
    }
}

std::string Directories::home() { return ensured(homePath()); }

std::string Directories::documentsDirectory() { return below("Documents"); }
std::string Directories::libraryDirectory() { return below("Library"); }
std::string Directories::cachesDirectory() { return below("Library/Caches"); }
std::string Directories::applicationSupportDirectory() { return below("Library/Application Support"); }
std::string Directories::preferencesDirectory() { return ensured(preferencesLocation()); }
std::string Directories::temporaryDirectory() { return below("tmp"); }

std::string Directories::homeLocation() { return homePath(); }
std::string Directories::preferencesLocation() { return homePath() + "/Library/Preferences"; }

std::string Directories::containerForSecurityApplicationGroupIdentifier(const std::string& groupIdentifier) {
    if (!FileUtil::isSafeFileName(groupIdentifier))
        throw Exception(kInvalidArgumentException, "bad app group identifier \"" + groupIdentifier + "\"");
    return ensured(homePath() + "/AppGroup/" + groupIdentifier);
}

} // namespace pf
