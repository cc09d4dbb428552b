#pragma once
// For tests that run the app without naming a computer: its search at launch logs in to the
// first computer DNS-SD offers, which may be another test's simulator (and one already gone).
// A remembered computer that nobody announces keeps the app to itself. Written to the
// standard defaults of the current home, which the app reads when run with --home on it.
// Header only: it needs the app's settings keys, which test_support does not link.

#include <unistd.h>

#include <string>

#include "Classes/connection/ClientSettings.h"
#include "platform/storage/UserDefaults.h"

namespace pf::test {

// The name of a computer nobody announces, this process's own.
inline std::string nobodysComputer() { return "nobody-" + std::to_string(::getpid()); }

inline void rememberNobody() {
    auto defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(nobodysComputer(), trevlin::ClientSettings::kComputerName);
    defaults.synchronize();
}

} // namespace pf::test
