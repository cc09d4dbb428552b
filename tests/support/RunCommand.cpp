/*
 * Builds null-terminated argument and environment arrays, spawns the program with them and blocks
 * until that child is reaped.
 */
#include "tests/support/RunCommand.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace pf::test {

int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
    std::vector<char*> args;
    // The arrays borrow the strings' own storage, so both vectors must stay unchanged until the
    // spawn returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Extras first: lookups take the first match, so they override inherited values.
    std::vector<char*> env;
    for (const auto& e : extraEnvironment) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait before the child ends; only EINTR is retried.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // An exit with 3 answers 3; death by a signal answers -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace pf::test
