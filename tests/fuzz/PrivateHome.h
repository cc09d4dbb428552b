#pragma once
// For fuzzers whose code under test keeps settings and files: a fresh home under $TMPDIR for
// the whole run, and no log lines (a fuzzer runs millions of inputs).

#include <cstdlib>
#include <string>

#include "platform/storage/Directories.h"
#include "platform/values/Log.h"

namespace fuzz {

inline void usePrivateHome(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string home = std::string(tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (!mkdtemp(home.data())) std::abort();
    pf::Directories::setHome(home);
    pf::Log::setSink([](pf::LogLevel, const std::string&) {});
}

} // namespace fuzz
