#pragma once
// Crash logs for the reader's tests, encoded by protoc from the schema's text format, so the
// bytes come from an encoder that is not ours.

#include <optional>
#include <string>

#include "platform/values/Data.h"

namespace tally::test {

// The report message that `textFormat` spells, as protoc encodes it (a message with required
// fields left out is still encoded); nothing when protoc refuses the text.
std::optional<pf::Data> encodeCrashReport(const std::string& textFormat);

// A whole log: "klcrash", the version byte, then the message.
pf::Data crashLog(const pf::Data& message, std::uint8_t version = 1);

} // namespace tally::test
