/*
 * Builds, lists and prunes the directory tree that holds analytics logs. The path getters create
 * as they go, state before session before fragment, and stop at the first failure. A package is
 * assembled in a prep directory and then renamed into place, which replaces an older one in a
 * single visible step. Deletions climb the tree, so the last log takes its emptied fragment,
 * session and state with it. No listing is cached: each call reads the disk afresh, and only the
 * root path and the sync hook are held.
 */
#include "Faultline/FLEventLog/FLEventLogSessionRepository.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/values/Log.h"

namespace fs = std::filesystem;

namespace faultline {
namespace {

constexpr std::string_view kPrepExtension = ".prep";

// Answers false so that a caller can return the result directly; the code is passed on as an errno
// value.
bool fail(const std::error_code& ec, pf::Error* error) {
    if (error) *error = pf::Error::posix(ec.value());
    return false;
}

bool hasExtension(std::string_view name, std::string_view extension) {
    // The name must be longer than the extension, so a bare ".log" or ".prep" does not count.
    return name.size() > extension.size() && name.substr(name.size() - extension.size()) == extension;
}

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }
// Works on the text of the path alone and never looks at the disk.
std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

} // namespace

FLEventLogSessionRepository::FLEventLogSessionRepository(std::string rootDirectory) : root_(std::move(rootDirectory)) {}

std::optional<std::string> FLEventLogSessionRepository::activeEventLogFileNameForPriority(std::uint32_t priority) {
    if (priority > 2) return std::nullopt;
    return std::to_string(priority) + ".log";
}

std::uint32_t FLEventLogSessionRepository::priorityForEventLogFileWithName(std::string_view name) {
    const auto dot = name.rfind('.');
    // One extension is taken off and both forms are tried: "1.log" matches as the full name,
    // "1.log.zip" through its stem "1.log". "3.log" and "1.log.a.b" match neither way.
    const std::string_view stem = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
    for (std::uint32_t priority = 0; priority <= 2; ++priority) {
        const std::string logName = *activeEventLogFileNameForPriority(priority);
        if (name == logName || stem == logName) return priority;
    }
    return kNoPriority;
}

std::string FLEventLogSessionRepository::sessionDirectoryName(std::string_view identifier, std::uint64_t timestamp) {
    // The timestamp comes first: 1700 and "abc" give "1700_abc". Fragments are named the same way
    // as sessions.
    return std::to_string(timestamp) + "_" + std::string(identifier);
}

std::string FLEventLogSessionRepository::prepDirectoryForDirectory(const std::string& directory) {
    return directory + std::string(kPrepExtension);
}

bool FLEventLogSessionRepository::isPrepDirectory(const std::string& directory) {
    // Looks at the last component only, so a path with a trailing slash, whose last component is
    // empty, is not taken for a prep directory.
    return hasExtension(lastComponent(directory), kPrepExtension);
}

bool FLEventLogSessionRepository::isLogFileName(std::string_view name) {
    // Any stem will do here, so this accepts more names than priorityForEventLogFileWithName,
    // "notes.log" for one.
    return hasExtension(name, ".log") || hasExtension(name, ".zip");
}

bool FLEventLogSessionRepository::createDirectory(const std::string& path, pf::Error* error) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // Links are not followed, so a link standing here is removed like a plain file, even when it
    // points to a directory. Only the last component gets this treatment; a file in place of a
    // parent makes the creation below fail.
    if (fs::exists(status) && !fs::is_directory(status) && !fs::remove(path, ec)) return fail(ec, error);
    if (fs::is_directory(status)) return true;
    fs::create_directories(path, ec);
    return ec ? fail(ec, error) : true;
}

// Lists full paths and leaves out names that begin with a dot. Callers that ask whether a
// directory is empty therefore do not see such items, and they go when the directory is deleted.
std::optional<std::vector<std::string>> FLEventLogSessionRepository::contentsOfDirectory(const std::string& path,
                                                                                         pf::Error* error) {
    std::error_code ec;
    std::vector<std::string> items;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') items.push_back(it->path().string());
    }
    // An error part-way ends the loop as well, so it is checked here and the partial list is
    // dropped.
    if (ec) {
        fail(ec, error);
        return std::nullopt;
    }
    // Directory order is unspecified, so sorting gives callers a stable one. It goes by text, not
    // by time: "1700_a" comes before "900_b".
    std::sort(items.begin(), items.end());
    return items;
}

std::optional<std::vector<std::string>> FLEventLogSessionRepository::directoriesIn(const std::string& path,
                                                                                   pf::Error* error) {
    auto items = contentsOfDirectory(path, error);
    if (items) {
        std::erase_if(*items, [](const std::string& item) {
            std::error_code ec;
            // A link to a directory is not counted as one, which keeps the walks inside the tree.
            return !fs::is_directory(fs::symlink_status(item, ec));
        });
    }
    return items;
}

bool FLEventLogSessionRepository::deleteItem(const std::string& path, pf::Error* error) {
    std::error_code ec;
    // A missing path is a success, since remove_all then deletes nothing and reports no error. A
    // link is deleted itself, not what it points to.
    fs::remove_all(path, ec);
    return ec ? fail(ec, error) : true;
}

std::optional<std::string> FLEventLogSessionRepository::statesDirectory(pf::Error* error) const {
    std::string path = root_ + "/" + versionDirectoryName();
    if (!createDirectory(path, error)) return std::nullopt;
    return path;
}

std::optional<std::string> FLEventLogSessionRepository::stateDirectoryForStateName(std::string_view state,
                                                                                   pf::Error* error) const {
    std::string path = root_ + "/" + versionDirectoryName() + "/" + std::string(state);
    if (!createDirectory(path, error)) return std::nullopt;
    return path;
}

std::optional<std::vector<std::string>> FLEventLogSessionRepository::sessionDirectoriesForStateName(
    std::string_view state, pf::Error* error) const {
    // Listing makes the state directory when it is missing, so a state never used gives an empty
    // list and not a failure.
    auto stateDirectory = stateDirectoryForStateName(state, error);
    if (!stateDirectory) return std::nullopt;
    return directoriesIn(*stateDirectory, error);
}

std::optional<std::vector<std::string>> FLEventLogSessionRepository::sessionFragmentDirectoriesForSessionDirectory(
    const std::string& session, pf::Error* error) const {
    // Directories still carrying the prep extension are listed too.
    return directoriesIn(session, error);
}

std::optional<std::string> FLEventLogSessionRepository::sessionDirectory(std::string_view state,
                                                                         std::string_view sessionIdentifier,
                                                                         std::uint64_t sessionTimestamp,
                                                                         pf::Error* error) const {
    auto stateDirectory = stateDirectoryForStateName(state, error);
    if (!stateDirectory) return std::nullopt;
    std::string session = *stateDirectory + "/" + sessionDirectoryName(sessionIdentifier, sessionTimestamp);
    if (!createDirectory(session, error)) return std::nullopt;
    return session;
}

std::optional<std::string> FLEventLogSessionRepository::sessionFragmentDirectory(
    std::string_view state, std::string_view sessionIdentifier, std::uint64_t sessionTimestamp,
    std::string_view fragmentIdentifier, std::uint64_t fragmentTimestamp, pf::Error* error) const {
    const auto session = sessionDirectory(state, sessionIdentifier, sessionTimestamp, error);
    if (!session) return std::nullopt;
    // Session 1700 "S" and fragment 1800 "F" in ACTIVE give v1/ACTIVE/1700_S/1800_F under the
    // root.
    std::string fragment = *session + "/" + sessionDirectoryName(fragmentIdentifier, fragmentTimestamp);
    if (!createDirectory(fragment, error)) return std::nullopt;
    return fragment;
}

std::optional<std::string> FLEventLogSessionRepository::eventLogFile(
    std::string_view state, std::string_view sessionIdentifier, std::uint64_t sessionTimestamp,
    std::string_view fragmentIdentifier, std::uint64_t fragmentTimestamp, std::uint32_t priority,
    pf::Error* error) const {
    const auto name = activeEventLogFileNameForPriority(priority);
    // Checked before the directories are made, so an unknown priority leaves nothing behind on
    // disk.
    if (!name) return std::nullopt;
    auto fragment =
        sessionFragmentDirectory(state, sessionIdentifier, sessionTimestamp, fragmentIdentifier, fragmentTimestamp, error);
    if (!fragment) return std::nullopt;
    return *fragment + "/" + *name;
}

std::optional<std::string> FLEventLogSessionRepository::prepSessionFragmentDirectory(std::string_view state,
                                                                                     const std::string& fragment,
                                                                                     pf::Error* error) const {
    const fs::path path(fragment);
    // The session name is read from the fragment's parent, so more than two components are needed.
    // "s/f" has two and is refused; "/s/f" has three, as the root counts as one.
    if (std::distance(path.begin(), path.end()) <= 2) return std::nullopt;
    auto stateDirectory = stateDirectoryForStateName(state, error);
    if (!stateDirectory) return std::nullopt;
    // Both names are carried over unchanged, so a package can be matched to its source:
    // ACTIVE/1700_S/1800_F with state PACKAGED gives PACKAGED/1700_S/1800_F.prep.
    std::string prep = prepDirectoryForDirectory(*stateDirectory + "/" + lastComponent(parentOf(fragment)) + "/" +
                                                 lastComponent(fragment));
    // A prep directory already there is reused with whatever it holds;
    // purgePrepSessionFragmentDirectoriesForStateName is what clears old ones.
    if (!createDirectory(prep, error)) return std::nullopt;
    return prep;
}

std::optional<std::string> FLEventLogSessionRepository::removePrepStatusFromSessionFragmentDirectory(
    const std::string& prep, pf::Error* error) const {
    // Also guards the cut below, which takes the last five characters off the whole path without
    // looking at them.
    if (!isPrepDirectory(prep)) return std::nullopt;
    std::string target = prep.substr(0, prep.size() - kPrepExtension.size());
    // A directory cannot be renamed onto one that has entries, so the old target has to go first.
    if (!deleteItem(target, error)) return std::nullopt;
    std::error_code ec;
    fs::rename(prep, target, ec);
    if (ec) {
        fail(ec, error);
        return std::nullopt;
    }
    // The logs go next: without these a power loss could keep their deletion and lose the
    // packages' names, the move, or the session and state folders made for it (the state's is
    // made again whenever a send has emptied and removed it).
    syncDirectory(target);
    // For v1/PACKAGED/1700_S/1800_F these three calls sync 1700_S, PACKAGED and v1, each holding
    // the name of the one before.
    syncDirectory(parentOf(target));
    syncDirectory(parentOf(parentOf(target)));
    syncDirectory(parentOf(parentOf(parentOf(target))));
    return target;
}

void FLEventLogSessionRepository::syncDirectory(const std::string& path) const {
    // As the atomic file writes do, a failed sync is not an error: the file system may have none.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Syncing a directory's descriptor makes its entries lasting, that is names and renames, not
    // the bytes of the files in it.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // Called on success only, and after the descriptor is closed.
    if (synced && directorySyncedHook_) directorySyncedHook_(path);
}

bool FLEventLogSessionRepository::purgePrepSessionFragmentDirectoriesForStateName(std::string_view state,
                                                                                  pf::Error* error) const {
    auto sessions = sessionDirectoriesForStateName(state, error);
    if (!sessions) return false;
    for (const auto& session : *sessions) {
        // Takes items of every kind, so a plain file with the prep extension is deleted as well.
        // The first failure ends the purge and leaves the rest in place.
        auto fragments = contentsOfDirectory(session, error);
        if (!fragments) return false;
        for (const auto& fragment : *fragments) {
            if (isPrepDirectory(fragment) && !deleteItem(fragment, error)) return false;
        }
    }
    return true;
}

bool FLEventLogSessionRepository::removeSessionFragmentDirectory(const std::string& fragment, pf::Error* error) const {
    if (!deleteItem(fragment, error)) return false;
    const std::string session = parentOf(fragment);
    // Listing fails once the session is gone, so a repeated call for its last fragment answers
    // false although there is nothing left to delete.
    auto sessionItems = contentsOfDirectory(session, error);
    if (!sessionItems) return false;
    // Anything still listed keeps the session, a prep directory included.
    if (!sessionItems->empty()) return true;
    if (!deleteItem(session, error)) return false;
    const std::string state = parentOf(session);
    auto stateItems = contentsOfDirectory(state, error);
    if (!stateItems) return false;
    // The climb ends here and v1 stays. The state directory is made again by the next call that
    // asks for it.
    return !stateItems->empty() || deleteItem(state, error);
}

std::optional<std::vector<std::string>> FLEventLogSessionRepository::logFilesForSessionFragmentDirectory(
    const std::string& fragment, pf::Error* error) const {
    auto items = contentsOfDirectory(fragment, error);
    // Judged by name only; clean-up is where the file type is checked too.
    if (items) std::erase_if(*items, [](const std::string& item) { return !isLogFileName(lastComponent(item)); });
    return items;
}

std::optional<std::vector<std::string>> FLEventLogSessionRepository::logFilesForAllStates(pf::Error* error) const {
    std::vector<std::string> files;
    // Both state directories are made if missing. Within each state the files come in path order,
    // and those in prep directories are included.
    for (const char* state : {kActiveState, kPackagedState}) {
        auto sessions = sessionDirectoriesForStateName(state, error);
        if (!sessions) return std::nullopt;
        for (const auto& session : *sessions) {
            auto fragments = sessionFragmentDirectoriesForSessionDirectory(session, error);
            if (!fragments) return std::nullopt;
            for (const auto& fragment : *fragments) {
                auto logs = logFilesForSessionFragmentDirectory(fragment, error);
                if (!logs) return std::nullopt;
                files.insert(files.end(), logs->begin(), logs->end());
            }
        }
    }
    return files;
}

bool FLEventLogSessionRepository::removeLogFile(const std::string& file, pf::Error* error) const {
    if (!deleteItem(file, error)) return false;
    const std::string fragment = parentOf(file);
    auto items = contentsOfDirectory(fragment, error);
    if (!items) return false;
    // Whatever else is listed, log or not, keeps the fragment. The fragment being written gets no
    // exception here: removing its last file removes its directory.
    return !items->empty() || removeSessionFragmentDirectory(fragment, error);
}

void FLEventLogSessionRepository::cleanUpSession(const std::string& session, const std::string& openFragment,
                                                 bool& shouldDelete, std::optional<pf::Error>& failure) const {
    // Deletion is the default and anything worth keeping, or impossible to delete, turns it off.
    // The caller does the deleting, so a plain file in a session's place goes by the early return
    // below.
    shouldDelete = true;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(session, ec))) return;
    pf::Error error;
    auto fragments = contentsOfDirectory(session, &error);
    if (!fragments) {
        shouldDelete = false;
        return noteCleanUpFailure(session, error, failure);
    }
    for (const auto& fragment : *fragments) {
        bool deleteFragment = true;
        // Compared as normalized text, so "a//b" equals "a/b", but links are not resolved and a
        // trailing slash still makes a difference. An empty path matches no fragment.
        if (fs::path(fragment).lexically_normal() == fs::path(openFragment).lexically_normal()) {
            deleteFragment = false;
        } else if (fs::is_directory(fs::symlink_status(fragment, ec))) {
            auto items = contentsOfDirectory(fragment, &error);
            // A fragment that cannot be listed may hold logs, so it is kept.
            if (!items) {
                deleteFragment = false;
                noteCleanUpFailure(fragment, error, failure);
            }
            for (const auto& item : items.value_or(std::vector<std::string>{})) {
                // Both type and name must fit: a directory or a link called "0.log" is deleted.
                const bool isLog = fs::is_regular_file(fs::symlink_status(item, ec)) && isLogFileName(lastComponent(item));
                if (isLog) {
                    deleteFragment = false;
                } else if (!deleteItem(item, &error)) {
                    deleteFragment = false;
                    noteCleanUpFailure(item, error, failure);
                }
            }
        }
        // Reached with the flag still set for a plain file, an empty directory, or one whose
        // listed items were all deleted.
        if (deleteFragment && !deleteItem(fragment, &error)) {
            deleteFragment = false;
            noteCleanUpFailure(fragment, error, failure);
        }
        // One fragment that stays is enough to keep the session.
        if (!deleteFragment) shouldDelete = false;
    }
}

void FLEventLogSessionRepository::noteCleanUpFailure(const std::string& path, const pf::Error& error,
                                                     std::optional<pf::Error>& failure) {
    pf::Log::write(pf::LogLevel::Debug,
                   "[Faultline] Unable to clean up \"" + path + "\" {" + error.localizedDescription() + "}");
    // Each failure is logged, but later ones do not replace the first, which is what the caller
    // gets.
    if (!failure) failure = error;
}

bool FLEventLogSessionRepository::cleanUpEventLogRepositoryIgnoringSessionFragmentDirectory(
    const std::string& openFragment, pf::Error* error) const {
    // Makes v1 when missing, so cleaning an unused root succeeds. A failure here or in the listing
    // below ends the run, as there is nothing to walk.
    auto version = statesDirectory(error);
    if (!version) return false;
    auto states = contentsOfDirectory(*version, error);
    if (!states) return false;
    // An item that cannot be deleted is kept, with what holds it, and the walk goes on: stopping
    // there would leave everything after it, run after run. The first failure is the answer.
    std::optional<pf::Error> failure;
    pf::Error itemError;
    std::error_code ec;
    for (const auto& state : *states) {
        const std::string name = lastComponent(state);
        bool deleteState = true;
        // An unknown name, or a plain file called ACTIVE, skips this block with the flag set and
        // is deleted whole.
        if ((name == kActiveState || name == kPackagedState) && fs::is_directory(fs::symlink_status(state, ec))) {
            auto sessions = contentsOfDirectory(state, &itemError);
            if (!sessions) {
                deleteState = false;
                noteCleanUpFailure(state, itemError, failure);
            }
            for (const auto& session : sessions.value_or(std::vector<std::string>{})) {
                bool deleteSession = true;
                cleanUpSession(session, openFragment, deleteSession, failure);
                // If ACTIVE holds only session 1700_S with one empty fragment that is not open,
                // the fragment goes in cleanUpSession, the session here, and ACTIVE after the
                // loop.
                if (deleteSession && !deleteItem(session, &itemError)) {
                    deleteSession = false;
                    noteCleanUpFailure(session, itemError, failure);
                }
                // Without this the state's recursive delete below would take the kept logs with
                // it.
                if (!deleteSession) deleteState = false;
            }
        }
        if (deleteState && !deleteItem(state, &itemError)) noteCleanUpFailure(state, itemError, failure);
    }
    if (!failure) return true;
    if (error) *error = *failure;
    return false;
}

} // namespace faultline
