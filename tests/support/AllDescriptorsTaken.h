#pragma once
// Holds every descriptor the process may still open, so that opening a file or a library
// fails, until it ends (a leak check at exit opens files). For child processes only.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace pf::test {

class AllDescriptorsTaken final {
public:
    AllDescriptorsTaken() {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd; (fd = ::dup(0)) >= 0;) taken_.push_back(fd);
    }
    ~AllDescriptorsTaken() {
        for (int fd : taken_) ::close(fd);
    }
    AllDescriptorsTaken(const AllDescriptorsTaken&) = delete;
    AllDescriptorsTaken& operator=(const AllDescriptorsTaken&) = delete;

private:
    std::vector<int> taken_;
};

} // namespace pf::test
