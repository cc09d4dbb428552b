/*
 * Gzips the logs of closed session fragments and deletes log files beyond a limit, leaving
 * directory listings, moves and removals to the repository. Packaging collects the fragments of
 * the active state, skips the open one and takes the others one by one through a prep directory.
 * Pruning lists the logs of all states and deletes from the back of a grouping by priority. Both
 * go on past a fragment or file that fails, but a failed listing ends them at once. The repository
 * is held by reference and must outlive the object.
 */
#include "Faultline/FLEventLog/FLSessionFragmentMaintenance.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "Faultline/FLEventLog/FLGzipFile.h"
#include "platform/values/Log.h"

namespace fs = std::filesystem;

namespace faultline {
namespace {

// Compares text only, without resolving links: "/a/./b" equals "/a/b", but "/a/b/" does not, so
// the open fragment must be passed without a trailing slash.
bool sameDirectory(const std::string& a, const std::string& b) {
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

} // namespace

std::vector<std::vector<std::string>> FLSessionFragmentMaintenance::sortedFilesGroupedByPriorities(
    const std::vector<std::string>& files) {
    std::vector<std::vector<std::string>> groups(3);
    for (const auto& file : files) {
        const auto priority =
            FLEventLogSessionRepository::priorityForEventLogFileWithName(fs::path(file).filename().string());
        if (priority < groups.size()) groups[priority].push_back(file);
    }
    for (auto& group : groups) std::sort(group.begin(), group.end());
    while (!groups.empty() && groups.back().empty()) groups.pop_back();
    // Only trailing empty groups go, so an index is still a priority: sizes {0, 2, 0} become {0,
    // 2}. With no usable file the result is empty.
    return groups;
}

bool FLSessionFragmentMaintenance::packageSessionFragment(const std::string& fragment, pf::Error* error) const {
    const auto prep = repository_.prepSessionFragmentDirectory(FLEventLogSessionRepository::kPackagedState, fragment, error);
    if (!prep) return false;
    const auto logs = repository_.logFilesForSessionFragmentDirectory(fragment, error);
    // A failed listing skips the loop and takes the clean-up path below; a fragment without .log
    // files counts as packaged.
    bool packaged = logs.has_value();
    for (std::size_t i = 0; packaged && i < logs->size(); ++i) {
        const std::string& log = (*logs)[i];
        const std::string name = fs::path(log).filename().string();
        if (fs::path(name).extension() != ".log") continue;
        // The full name is kept, so "x.log" becomes "x.log.zip", though the content is a gzip
        // stream.
        packaged = flGzipFile(log, *prep + "/" + name + ".zip", error);
    }
    if (!packaged) {
        // Its partial packages are no fragment to send; the logs stay under ACTIVE for the next run.
        std::error_code ec;
        fs::remove_all(*prep, ec);
        return false;
    }
    // The order protects the logs: the source fragment is removed only once the prep directory has
    // become a finished one.
    return repository_.removePrepStatusFromSessionFragmentDirectory(*prep, error) &&
           repository_.removeSessionFragmentDirectory(fragment, error);
}

bool FLSessionFragmentMaintenance::packageClosedSessionFragments(const std::string& openFragment,
                                                                 pf::Error* error) const {
    // A separate error, because a failed purge is only logged and does not change the result.
    pf::Error purgeError;
    if (!repository_.purgePrepSessionFragmentDirectoriesForStateName(FLEventLogSessionRepository::kPackagedState,
                                                                     &purgeError)) {
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] Unable to purge packaged prep session fragments {error = " +
                                                std::to_string(purgeError.code()) + "}");
    }
    const auto sessions = repository_.sessionDirectoriesForStateName(FLEventLogSessionRepository::kActiveState, error);
    if (!sessions) return false;
    // Collected in full before any packaging, which removes directories from the tree being
    // listed.
    std::vector<std::string> fragments;
    for (const auto& session : *sessions) {
        const auto found = repository_.sessionFragmentDirectoriesForSessionDirectory(session, error);
        if (!found) return false;
        fragments.insert(fragments.end(), found->begin(), found->end());
    }
    // One that fails stays where it is and the rest go on; the first failure is the answer.
    bool allPackaged = true;
    for (const auto& fragment : fragments) {
        if (sameDirectory(fragment, openFragment)) continue;
        pf::Error fragmentError;
        if (packageSessionFragment(fragment, &fragmentError)) continue;
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] Unable to package session fragment \"" + fragment + "\" {" +
                                                fragmentError.localizedDescription() + "}");
        // allPackaged also marks that no failure has come yet, so it must be tested before it is
        // cleared.
        if (allPackaged && error) *error = fragmentError;
        allPackaged = false;
    }
    return allPackaged;
}

// With a limit of 3, two files of priority 0 and three of priority 1, the first two paths of
// priority 1 are deleted and three files remain.
bool FLSessionFragmentMaintenance::pruneSessionFragmentLogFiles(const std::string& openFragment,
                                                                std::uint64_t maxPendingFiles, pf::Error* error) const {
    auto files = repository_.logFilesForAllStates(error);
    if (!files) return false;
    // The open fragment's files are neither deleted nor counted towards the limit.
    std::erase_if(*files, [&](const std::string& file) {
        return sameDirectory(fs::path(file).parent_path().string(), openFragment);
    });
    // Files without a priority count here but are in no group, so they can keep the total above
    // the limit.
    std::uint64_t pending = files->size();
    auto groups = sortedFilesGroupedByPriorities(*files);
    // A file that cannot be deleted is passed over and still counts: stopping at it would
    // leave every run's files unpruned behind it. The first such failure is the answer.
    std::optional<pf::Error> firstFailure;
    // Each pass takes one file out of the groups, deleted or not, so the loop ends. The last group
    // is never empty here, which front() relies on.
    while (pending > maxPendingFiles && !groups.empty()) {
        auto& lowest = groups.back();
        const std::string file = lowest.front();
        lowest.erase(lowest.begin());
        while (!groups.empty() && groups.back().empty()) groups.pop_back();
        pf::Error removal;
        if (repository_.removeLogFile(file, &removal)) {
            --pending;
            continue;
        }
        pf::Log::write(pf::LogLevel::Debug, "[Faultline] Unable to prune log file \"" + file + "\" {" +
                                                removal.localizedDescription() + "}");
        // Gone though its emptied folders were not: it no longer counts.
        std::error_code ec;
        if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) --pending;
        if (!firstFailure) firstFailure = removal;
    }
    // Reported even if deleting other files reached the limit.
    if (firstFailure) {
        if (error) *error = *firstFailure;
        return false;
    }
    if (pending > maxPendingFiles) {
        if (error) *error = pf::Error(kErrorDomain, kPruneLimitNotReachedError);
        return false;
    }
    return true;
}

} // namespace faultline
