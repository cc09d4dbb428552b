#pragma once
// The file browser's role towards the protocol handler: answers to its folder, listing and
// icon requests. Every call is optional. Held weakly by the handler (null while no browser
// is on top); main thread only.

#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/FileDetails.h"
#include "Classes/connection/FileListEntry.h"

namespace trevlin {

class FileBrowserDelegate {
public:
    virtual ~FileBrowserDelegate() = default;

    virtual void gotFolderPath(const std::string& path) { (void)path; }
    // Nothing for an empty listing.
    virtual void gotFileList(const std::optional<std::vector<FileListEntry>>& files, const std::string& directory) {
        (void)files;
        (void)directory;
    }
    // The same, handing the list over: a browser that keeps it takes it without a copy, and
    // may leave in `files` a list it no longer needs, whose room the caller reuses.
    virtual void gotFileList(std::optional<std::vector<FileListEntry>>&& files, const std::string& directory) {
        gotFileList(static_cast<const std::optional<std::vector<FileListEntry>>&>(files), directory);
    }
    // The file's icon was sent as a file block; the details came with the answer.
    virtual void gotIconForDirectory(const std::string& directory, const std::string& fileName,
                                     const FileDetails& details) {
        (void)directory;
        (void)fileName;
        (void)details;
    }
    // A link to the computer has come up: an answer still owed on the link before will not come.
    virtual void connectionDidOpen() {}
};

} // namespace trevlin
