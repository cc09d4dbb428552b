#pragma once
// A tiny tmpfs mounted over a directory and filled to the last byte, for tests of what a full
// disk does to a write. Mounting needs root in a mount namespace of the test's own, which the
// test network gives (scripts/testnet/run.sh); mounted() says whether it worked. Unmounted,
// with what it held, when it goes.

#include <string>

namespace pf::test {

class FullDisk final {
public:
    // `directory` must exist; what it held is hidden while the disk is mounted.
    explicit FullDisk(std::string directory);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why mounting failed, for a skip message.
    const std::string& problem() const { return problem_; }
    // Removes the filler: the disk has room again.
    void makeRoom();

private:
    std::string directory_;
    std::string filler_;
    bool mounted_ = false;
    std::string problem_;
};

} // namespace pf::test
