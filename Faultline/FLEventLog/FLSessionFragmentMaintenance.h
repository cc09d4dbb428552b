#pragma once
// The file work of the analytics maintenance run: packaging closed session fragments
// (each log file gzipped into a prep directory under "PACKAGED", then moved into place)
// and pruning log files, lowest priority first, down to a limit. The open fragment is never
// touched. Synchronous; the analytics controller runs it on its maintenance queue.

#include <cstdint>
#include <string>
#include <vector>

#include "Faultline/FLEventLog/FLEventLogSessionRepository.h"
#include "platform/values/Error.h"

namespace faultline {

class FLSessionFragmentMaintenance final {
public:
    static constexpr const char* kErrorDomain = "FLAnalyticsControllerErrorDomain";
    static constexpr std::int64_t kPruneLimitNotReachedError = -3;

    explicit FLSessionFragmentMaintenance(const FLEventLogSessionRepository& repository) : repository_(repository) {}

    // A fragment that fails is left under ACTIVE and the others are still packaged; false with
    // the first failure then.
    bool packageClosedSessionFragments(const std::string& openFragment, pf::Error* error = nullptr) const;
    // Deletes log files of closed fragments until at most `maxPendingFiles` remain. One that
    // cannot be deleted is passed over and the others still go; false with the first failure then.
    bool pruneSessionFragmentLogFiles(const std::string& openFragment, std::uint64_t maxPendingFiles,
                                      pf::Error* error = nullptr) const;

    // Log files by the priority in their names (index 0, 1, 2; files without one left out),
    // each group sorted by path; empty groups at the end are dropped.
    static std::vector<std::vector<std::string>> sortedFilesGroupedByPriorities(const std::vector<std::string>& files);

private:
    bool packageSessionFragment(const std::string& fragment, pf::Error* error) const;

    const FLEventLogSessionRepository& repository_;
};

} // namespace faultline
