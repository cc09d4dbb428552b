#pragma once
// The kit's protocol version and the agent version text reports and file names carry.

namespace tally {

struct TallyAgent final {
    static constexpr int kVersion = 139;
    static constexpr const char* kVersionText = "139";
    static constexpr const char* kAgentVersionString = "Tally_iOS_139_5.3.0";
};

} // namespace tally
