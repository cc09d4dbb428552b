#pragma once
// The directory where files the server sends as file blocks are written, piece by piece, and
// what bounds it: no file grows past maxFileSize, the directory keeps at most
// maxDirectoryBytes of received files and at most maxDirectoryFiles of them (the oldest go
// once a newer one is in), and no file is received while it would leave less than
// freeSpaceReserve free on the disk. The free space is asked through a seam (statvfs unless a
// test gives another), once per file, which then may use what lies above the reserve.
//
// Owned by the receiver of a link (the app's Client, the widget's connection); main thread
// only. Each received file is written through a pf::AtomicFileWriter, so a reader sees a
// file whole or not at all.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/FileLock.h"

namespace trevlin {

class ReceivedFileDirectory final {
public:
    struct Policy {
        // Slide pictures, icons and artwork run to a few megabytes.
        std::uint64_t maxFileSize = 64u << 20;
        std::uint64_t maxDirectoryBytes = 256u << 20;
        // A computer keeps an icon per application and a few pictures here; slides pass
        // through on their way to the slide cache. Empty files cost no bytes, so without this
        // a server could grow the directory by any number of them.
        std::size_t maxDirectoryFiles = 2048;
        // Left for the settings and everything else on the phone.
        std::uint64_t freeSpaceReserve = 64u << 20;
        // Bytes free for this process on the disk holding the path; nothing when unknown.
        // Left empty: statvfs.
        std::function<std::optional<std::uint64_t>(const std::string& path)> freeSpace;
    };

    enum class Outcome {
        Ok,
        Refused,   // the file is not kept; its remaining bytes are to be ignored
        TooLarge,  // past maxFileSize: the file is not kept and the link is to end
    };

    ReceivedFileDirectory(std::string path, Policy policy);

    const std::string& path() const { return path_; }
    // The path for the received file `name`, the directory made first; nothing for a name
    // that is not one safe path component.
    std::optional<std::string> pathForFile(std::string_view name) const;
    void create() const;
    void removeAll();
    // At a start: empties what an earlier run left and holds the directory for this run. A
    // directory that another running process holds is left as it is: its files are in use.
    void clearEarlierRun();

    Outcome begin(std::string_view name);
    Outcome append(std::span<const std::uint8_t> bytes);
    // Puts the file in place and makes room for it by removing the oldest received files.
    // False when it could not be put in place (a small file is first written here). A file
    // that is not kept, here or refused on its way, takes an older file of its name with it.
    bool commit();
    // Drops the file being received, if any.
    void abandon();

private:
    struct Received {
        std::string name;
        std::uint64_t size;
    };
    Outcome refuse(const char* why);
    void lose();
    void forget(const std::string& name);
    // Brings the directory within its caps, oldest first.
    void makeRoom();

    const std::string path_;
    Policy policy_;
    std::optional<pf::FileLock> held_;
    std::optional<pf::AtomicFileWriter> file_;
    std::string name_;
    std::uint64_t written_ = 0;
    std::uint64_t allowance_ = 0;  // what the file may take of the disk
    std::deque<Received> received_;  // oldest first
    // Their sizes as received; files taken away since still count until the next look.
    std::uint64_t receivedBytes_ = 0;
};

} // namespace trevlin
