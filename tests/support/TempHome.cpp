/*
 * Ties a unique temporary directory to the process-wide home setting for the lifetime of one
 * object.
 */
#include "tests/support/TempHome.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"

namespace pf::test {

TempHome::TempHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trevlin-home-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
    Directories::setHome(path_);
}

TempHome::~TempHome() {
    // Reset first, so the home no longer names the directory while it is being deleted.
    Directories::setHome("");
    FileUtil::removeItem(path_);
}

} // namespace pf::test
