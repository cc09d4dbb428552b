#pragma once
// The analytics reports as the independent Python reader (tests/analytics/tally_report_reader.py,
// written from the byte layout alone) decodes them: one report, or every report a report
// server received. Runs python3; any thread.

#include <optional>

#include "platform/values/Data.h"
#include "platform/values/Value.h"
#include "tests/support/ReportServer.h"

namespace pf::test {

// The decoded report, or nothing when the reader refuses it.
std::optional<Value> decodeTallyReport(const Data& report);
// Every report POSTed to `server` so far, in the order received; nothing when the reader
// refuses one.
std::optional<Array> receivedTallyReports(const ReportServer& server);

} // namespace pf::test
