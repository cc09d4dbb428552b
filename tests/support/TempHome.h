#pragma once
// A fresh, empty home directory for one test: created under $TMPDIR (or /tmp), made the
// app's home through Directories::setHome for the fixture's lifetime, and removed with
// everything in it afterwards, when the home goes back to the environment's.
// One at a time per process: Directories' home is process-wide.

#include <string>

namespace pf::test {

class TempHome final {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace pf::test
