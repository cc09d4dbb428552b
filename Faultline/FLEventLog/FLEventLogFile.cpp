/*
 * Keeps one log file open for appending and counts its bytes, so that a failed append can be cut
 * back to the last whole line.
 */
#include "Faultline/FLEventLog/FLEventLogFile.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/values/Log.h"

namespace faultline {
namespace {

void debugLog(const std::string& message) {
    pf::Log::write(pf::LogLevel::Debug, "[Faultline] FLEventLogFile: " + message);
}

} // namespace

std::unique_ptr<FLEventLogFile> FLEventLogFile::open(const std::string& path) {
    std::error_code ec;
    // The status call does not follow links, so a link to a directory is not deleted here. A
    // directory still standing after a failed delete makes the open below fail.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)) &&
        std::filesystem::remove_all(path, ec) == static_cast<std::uintmax_t>(-1)) {
        debugLog("Unable to delete blocking directory " + path + " [error: " + ec.message() + "]");
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        debugLog("Unable to get open file for writing at path " + path + " [error: " + std::strerror(errno) + "]");
        return nullptr;
    }
    // Starting from the size on disk lets a reopened file be cut back without losing its earlier
    // lines.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        debugLog("Unable to get attributes for item at path " + path + " [error: " + std::strerror(errno) + "]");
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FLEventLogFile>(new FLEventLogFile(path, fd, static_cast<std::uint32_t>(st.st_size)));
}

FLEventLogFile::FLEventLogFile(std::string path, int fd, std::uint32_t size)
    : path_(std::move(path)), fd_(fd), fileSize_(size) {}

FLEventLogFile::~FLEventLogFile() { closeFileHandle(); }

bool FLEventLogFile::appendData(const pf::Data& data, pf::Error* error) {
    assert(fd_ >= 0 && "nil != _fileHandle");
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved now because the truncate and the log call may change errno.
            const int cause = errno;
            // What got written would swallow the next line and put every later one out of step.
            if (written > 0 && ::ftruncate(fd_, static_cast<off_t>(fileSize_)) != 0) {
                debugLog("Unable to drop a partial line from " + path_ + " [error: " + std::strerror(errno) + "]");
            }
            if (error) *error = pf::Error::posix(cause);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // Counted only once the whole line is in, as this is the length to cut back to: at 100 bytes,
    // a 40-byte line failing after 25 is truncated to 100.
    fileSize_ += static_cast<std::uint32_t>(data.size());
    return true;
}

void FLEventLogFile::closeFileHandle() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing; appendData must not be called
    // after this.
    fd_ = -1;
}

} // namespace faultline
