/*
 * Creates the preferences folder, then asks the system whether this process may write there; the
 * first step to fail supplies the returned text.
 */
#include "apps/host/SettingsHome.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/storage/FileUtil.h"

namespace trevlin::host {

std::string settingsHomeProblem(const std::string& home) {
    const std::string preferences = home + "/Library/Preferences";
    pf::Error error;
    if (!pf::FileUtil::createDirectory(preferences, 0700, &error)) return error.localizedDescription();
    // A folder that was already there may still be read-only.
    if (::access(preferences.c_str(), W_OK) != 0) return preferences + ": " + std::strerror(errno);
    return {};
}

} // namespace trevlin::host
