#pragma once
// The on-disk store of analytics events under one root directory:
//   v1/<state>/<session ts>_<session id>/<fragment ts>_<fragment id>/<priority>.log
// with the states "ACTIVE" (fragments being written) and "PACKAGED" (compressed, waiting to
// be sent; "<name>.prep" while one is assembled). Directories are made on demand; clean-up
// deletes whatever does not belong. Failures answer nothing or false with `error` set;
// nothing throws. Used from the analytics maintenance queue only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Error.h"

namespace faultline {

class FLEventLogSessionRepository final {
public:
    static constexpr const char* kActiveState = "ACTIVE";
    static constexpr const char* kPackagedState = "PACKAGED";
    static constexpr std::uint32_t kNoPriority = 0xFFFFFFFFu;

    explicit FLEventLogSessionRepository(std::string rootDirectory);

    static std::optional<std::string> activeEventLogFileNameForPriority(std::uint32_t priority);
    // 0, 1 or 2 for "N.log" or "N.log.<ext>"; kNoPriority otherwise.
    static std::uint32_t priorityForEventLogFileWithName(std::string_view name);
    static std::string sessionDirectoryName(std::string_view identifier, std::uint64_t timestamp);
    static std::string prepDirectoryForDirectory(const std::string& directory);
    static bool isPrepDirectory(const std::string& directory);
    static std::string versionDirectoryName() { return "v1"; }

    std::optional<std::string> statesDirectory(pf::Error* error = nullptr) const;
    std::optional<std::string> stateDirectoryForStateName(std::string_view state, pf::Error* error = nullptr) const;
    std::optional<std::vector<std::string>> sessionDirectoriesForStateName(std::string_view state,
                                                                           pf::Error* error = nullptr) const;
    std::optional<std::vector<std::string>> sessionFragmentDirectoriesForSessionDirectory(
        const std::string& session, pf::Error* error = nullptr) const;
    // The session directory, made with its parents.
    std::optional<std::string> sessionDirectory(std::string_view state, std::string_view sessionIdentifier,
                                                std::uint64_t sessionTimestamp, pf::Error* error = nullptr) const;
    std::optional<std::string> sessionFragmentDirectory(std::string_view state, std::string_view sessionIdentifier,
                                                        std::uint64_t sessionTimestamp,
                                                        std::string_view fragmentIdentifier,
                                                        std::uint64_t fragmentTimestamp,
                                                        pf::Error* error = nullptr) const;
    // The fragment directory (made) and the priority's log-file name; the file is not made.
    std::optional<std::string> eventLogFile(std::string_view state, std::string_view sessionIdentifier,
                                            std::uint64_t sessionTimestamp, std::string_view fragmentIdentifier,
                                            std::uint64_t fragmentTimestamp, std::uint32_t priority,
                                            pf::Error* error = nullptr) const;
    // <state>/<session name>/<fragment name>.prep, made with its parents.
    std::optional<std::string> prepSessionFragmentDirectory(std::string_view state, const std::string& fragment,
                                                            pf::Error* error = nullptr) const;
    // Moves a prep directory to its name without ".prep", replacing what stands there; the
    // packages' names and the move are on disk when it answers, before the caller deletes the
    // logs they came from.
    std::optional<std::string> removePrepStatusFromSessionFragmentDirectory(const std::string& prep,
                                                                            pf::Error* error = nullptr) const;
    bool purgePrepSessionFragmentDirectoriesForStateName(std::string_view state, pf::Error* error = nullptr) const;
    // Deletes the fragment, then its session and state directories when left empty.
    bool removeSessionFragmentDirectory(const std::string& fragment, pf::Error* error = nullptr) const;
    std::optional<std::vector<std::string>> logFilesForSessionFragmentDirectory(const std::string& fragment,
                                                                                pf::Error* error = nullptr) const;
    // Of "ACTIVE" then "PACKAGED"; nothing when any listing fails.
    std::optional<std::vector<std::string>> logFilesForAllStates(pf::Error* error = nullptr) const;
    bool removeLogFile(const std::string& file, pf::Error* error = nullptr) const;
    // Deletes everything under v1 that is no log file of a fragment in a known state; the
    // open fragment is kept even without log files. What cannot be deleted is kept and the
    // rest still goes; false with the first failure then.
    bool cleanUpEventLogRepositoryIgnoringSessionFragmentDirectory(const std::string& openFragment,
                                                                   pf::Error* error = nullptr) const;

    // Called with each directory whose entries were just synced to disk (for tests).
    void setDirectorySyncedHook(std::function<void(const std::string&)> hook) { directorySyncedHook_ = std::move(hook); }

private:
    static bool createDirectory(const std::string& path, pf::Error* error);
    static std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path, pf::Error* error);
    static std::optional<std::vector<std::string>> directoriesIn(const std::string& path, pf::Error* error);
    static bool deleteItem(const std::string& path, pf::Error* error);
    static bool isLogFileName(std::string_view name);

    // Failures are logged and the first kept in `failure`; what could not go is kept.
    void cleanUpSession(const std::string& session, const std::string& openFragment, bool& shouldDelete,
                        std::optional<pf::Error>& failure) const;
    static void noteCleanUpFailure(const std::string& path, const pf::Error& error, std::optional<pf::Error>& failure);

    void syncDirectory(const std::string& path) const;

    const std::string root_;
    std::function<void(const std::string&)> directorySyncedHook_;
};

} // namespace faultline
