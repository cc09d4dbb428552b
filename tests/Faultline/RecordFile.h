#pragma once
// A scratch file for tests that write record lines and read them back, or hand them to an
// independent JSON reader. Removed with the fixture.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace faultline::test {

class RecordFile final {
public:
    RecordFile() {
        std::string pattern = testing::TempDir() + "flrecord-XXXXXX";
        fd_ = ::mkstemp(pattern.data());
        path_ = pattern;
    }
    ~RecordFile() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    std::string contents() const {
        std::string text;
        char buffer[4096];
        ssize_t got;
        for (off_t at = 0; (got = ::pread(fd_, buffer, sizeof buffer, at)) > 0; at += got) text.append(buffer, got);
        return text;
    }
    void replace(const std::string& text) {
        ASSERT_EQ(::ftruncate(fd_, 0), 0);
        ASSERT_EQ(::pwrite(fd_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    // A descriptor reading from the start, for a reader of its own.
    int openForReading() const { return ::open(path_.c_str(), O_RDONLY | O_CLOEXEC); }

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace faultline::test
