#pragma once
// A private air for one test: tools/air runs as a child process on a socket in a temporary
// directory of its own (removed again), so parallel tests never share a radio. The
// constructor returns once the air listens, or throws std::runtime_error.

#include <memory>
#include <string>

#include "tests/support/DesktopSim.h"

namespace pf::test {

class AirProcess final {
public:
    AirProcess();
    ~AirProcess();
    AirProcess(const AirProcess&) = delete;
    AirProcess& operator=(const AirProcess&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
    std::unique_ptr<ChildProcess> child_;
};

} // namespace pf::test
