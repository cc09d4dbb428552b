#pragma once
// Names of Linux signals and of their codes, for crash logs. Both lookups are async-signal-safe
// (static tables, no allocation) and answer nullptr for a number without a name.

namespace pf {

const char* signalName(int signo);
const char* signalCodeName(int signo, int code);

} // namespace pf
