#pragma once
// A script for a simulator in a temporary file, removed again.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace pf::test {

class ScriptFile {
public:
    explicit ScriptFile(const std::string& text) {
        char name[] = "/tmp/sim-script-XXXXXX";
        const int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = name;
        std::ofstream(path_) << text;
    }
    ~ScriptFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace pf::test
