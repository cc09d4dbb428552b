#pragma once
// Runs a program to completion for tests that check our output with an independent tool
// (plistutil, python3) or start a copy of the test binary as a second process.

#include <string>
#include <vector>

namespace pf::test {

// Starts argv[0] (searched in PATH) with the rest as arguments and `extraEnvironment`
// ("NAME=value") overriding this process's environment, waits for it and answers its exit
// status, or -1 when it could not start or did not exit normally.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {});

} // namespace pf::test
