#pragma once
// One append-only event-log file with its write handle and the number of bytes it holds as
// this object knows them (right while it is the file's one writer). Opening makes the file
// when missing, replacing a directory standing at its path. Not thread-safe: the analytics
// controller uses it from one queue at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "Faultline/FLEventLog/FLEventLogEvent.h"
#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace faultline {

class FLEventLogFile {
public:
    // Nothing when the file cannot be made or opened for appending (logged in debug mode).
    static std::unique_ptr<FLEventLogFile> open(const std::string& path);
    virtual ~FLEventLogFile();
    FLEventLogFile(const FLEventLogFile&) = delete;
    FLEventLogFile& operator=(const FLEventLogFile&) = delete;

    // All or nothing: a failed append leaves the file as it was.
    bool appendData(const pf::Data& data, pf::Error* error = nullptr);
    // The event's line (FLEventLogEvent::eventData).
    bool appendEvent(const FLEventLogEvent& event, pf::Error* error = nullptr) { return appendData(event.eventData(), error); }
    void closeFileHandle();

    const std::string& fileURL() const { return path_; }
    std::uint32_t fileSize() const { return fileSize_; }

protected:
    FLEventLogFile(std::string path, int fd, std::uint32_t size);

private:
    const std::string path_;
    int fd_;
    std::uint32_t fileSize_;
};

} // namespace faultline
